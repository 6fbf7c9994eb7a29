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
    int stops = 0;
    const platform::MainWait wait = platform::waitOnMainThread([&stops] { ++stops; });
    EXPECT_EQ(wait.end, platform::MainWaitEnd::StopRequest);
    EXPECT_EQ(wait.code, 7);
    EXPECT_EQ(stops, 1);
}

// The session's end reaches the hidden top-level window that prepareProcess
// made, found here by its class as the system finds it among the top-level
// windows.
TEST(Win32StopRequest, TheSessionWindowTakesCloseAndTheEndOfTheSession) {
    struct Case {
        UINT message;
        WPARAM wParam;
        int stops;
    };
    // WM_ENDSESSION(FALSE): the session goes on, and so does the wait, until
    // the close that follows.
    for (const Case& c :
         {Case{WM_CLOSE, 0, 1}, Case{WM_ENDSESSION, TRUE, 1}, Case{WM_ENDSESSION, FALSE, 1}}) {
        SCOPED_TRACE(c.message == WM_CLOSE ? "WM_CLOSE"
                     : c.wParam            ? "WM_ENDSESSION(TRUE)"
                                           : "WM_ENDSESSION(FALSE)");
        platform::prepareProcess();
        static UINT message;
        static WPARAM wParam;
        static LRESULT queryAnswer;
        message = c.message;
        wParam = c.wParam;
        queryAnswer = 0;
        platform::SystemError error;
        platform::Thread sender;
        static DWORD waitingThread;
        waitingThread = GetCurrentThreadId();
        ASSERT_TRUE(platform::startThread(
            [] {
                const HWND window = FindWindowW(L"zanfiroWebLauncherSession", nullptr);
                if (!window) {
                    // Ends the wait, so the case fails instead of hanging.
                    PostThreadMessageW(waitingThread, WM_QUIT, 99, 0);
                    return;
                }
                queryAnswer = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
                SendMessageW(window, message, wParam, 0);
                if (message == WM_ENDSESSION && !wParam) SendMessageW(window, WM_CLOSE, 0, 0);
            },
            sender, error));
        int stops = 0;
        const platform::MainWait wait = platform::waitOnMainThread([&stops] { ++stops; });
        EXPECT_EQ(wait.end, platform::MainWaitEnd::StopRequest);
        EXPECT_EQ(wait.code, 0) << "99: no session window (under Wine it needs a display)";
        EXPECT_EQ(stops, c.stops);
        EXPECT_EQ(queryAnswer, TRUE) << "the launcher never holds the session up";
        EXPECT_EQ(FindWindowW(L"zanfiroWebLauncherSession", nullptr), nullptr) << "the window is gone";
    }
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
