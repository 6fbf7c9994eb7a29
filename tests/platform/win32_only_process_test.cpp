// What only the Windows process layer has: the quit message as the request to
// stop, and the wide command line handed on in UTF-8.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/command_line.h"

namespace {

TEST(Win32StopRequest, AQuitMessageEndsTheWaitWithItsParameter) {
    // Posted to this thread before the wait: the wait takes it from the
    // queue. Other messages before it are dispatched, not taken for it.
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 1, 0));
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 7, 0));
    EXPECT_EQ(platform::waitForStopRequest(), 7);
}

TEST(Win32CommandLine, SplitByTheShellsRulesAndHandedOnInUtf8) {
    struct Case {
        const wchar_t* commandLine;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {L"launcher.exe", {"launcher.exe"}},
        {L"\"C:\\Program Files\\launcher.exe\" -kill", {"C:\\Program Files\\launcher.exe", "-kill"}},
        {L"launcher.exe \"a b\" \"\" c\\\"d", {"launcher.exe", "a b", "", "c\"d"}},
        // Full-width "-k" stays itself: no conversion may turn it into "-k".
        {L"launcher.exe \xFF0D\xFF4Bill", {"launcher.exe", "\xEF\xBC\x8D\xEF\xBD\x8Bill"}},
        {L"launcher.exe -w=\x00E9\x4E2D", {"launcher.exe", "-w=\xC3\xA9\xE4\xB8\xAD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.commandLine)));
        EXPECT_EQ(platform::win32::splitCommandLine(c.commandLine), c.arguments);
    }
}

TEST(Win32CommandLine, ReadFromTheProcessNotFromMainsCopy) {
    char decoy[] = "-kill";
    char* decoyArguments[] = {decoy, nullptr};
    const std::vector<std::string> arguments = platform::commandLineArguments(1, decoyArguments);
    EXPECT_EQ(arguments, platform::win32::splitCommandLine(GetCommandLineW()));
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments[0], "-kill");
}

}  // namespace
