/*
 * Checks the note written to standard output when the launcher starts serving, or when it finds
 * another launcher already on the port. The note appears only when the fake platform reports
 * standard output as a terminal. The fixture runs a whole second launcher whose probe receives a
 * 400 rejection, taken as a launcher answering on the port, and captures what it prints.
 */
#include "server/terminal_note.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/launcher.h"
#include "fake/fake_platform.h"
#include "unit/temp_log.h"

namespace zwl {

namespace {

class TerminalNote : public TempLogTest {
protected:
    // What a launcher started with the given arguments writes to its
    // standard output, the launcher on the port answering its probe.
    static std::string outputOfSecondLauncher() {
        // Each receive copies up to size bytes of the rejection into the buffer, cut to fit.
        fake::state().receiveBytes = [](fake::Socket, char* buffer, std::size_t size) {
            const std::string rejection = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            const std::size_t n = std::min(size, rejection.size());
            rejection.copy(buffer, n);
            return fake::transferred(n);
        };
        testing::internal::CaptureStdout();
        const int code = launcherMain({"zanfiroWebLauncher"});
        const std::string output = testing::internal::GetCapturedStdout();
        // A second launcher that finds the port taken ends with 0 whether or not it printed
        // anything.
        EXPECT_EQ(code, 0);
        return output;
    }
};

TEST_F(TerminalNote, ServingNoteNamesAddressLogAndStopOnlyOnATerminal) {
    fake::state().standardOutputIsTerminal = true;
    testing::internal::CaptureStdout();
    // On a terminal, the note names the address, the log path and both ways to stop.
    noteServingToTerminal(5560);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "zanfiroWebLauncher serves on http://127.0.0.1:5560/\n"
              "log: " +
                  logPath() +
                  "\n"
                  "stop it with Ctrl-C, or: zanfiroWebLauncher -kill\n");

    fake::state().standardOutputIsTerminal = false;
    testing::internal::CaptureStdout();
    noteServingToTerminal(5560);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TerminalNote, SecondLauncherSaysSoOnlyOnATerminal) {
    fake::state().standardOutputIsTerminal = true;
    EXPECT_EQ(outputOfSecondLauncher(),
              "A launcher already serves on http://127.0.0.1:5560/; this one ends. "
              "Stop that one with: zanfiroWebLauncher -kill\n");

    fake::state().standardOutputIsTerminal = false;
    // The same run prints nothing when standard output is not a terminal.
    EXPECT_EQ(outputOfSecondLauncher(), "");
}

}  // namespace

}  // namespace zwl
