// A terminal as standard output: the one place the launcher's note for a
// person goes. Windows has no terminal to hand a test program (the launcher
// there runs without a console), so this case is POSIX's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/file.h"

namespace {

TEST(StandardOutputIsTerminal, APseudoTerminalIsOne) {
    EXPECT_EXIT(
        {
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::_Exit(8);
            const char* name = ptsname(master);
            const int terminal = name ? open(name, O_RDWR | O_NOCTTY) : -1;
            if (terminal < 0 || dup2(terminal, STDOUT_FILENO) != STDOUT_FILENO) std::_Exit(8);
            std::_Exit(platform::standardOutputIsTerminal() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
