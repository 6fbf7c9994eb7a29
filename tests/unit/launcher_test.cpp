/*
 * Tests launcherMain on the fake platform by changing its connect, receive and thread-start hooks,
 * then checking the return code, the texts sent, the log lines, whether the logs rotated, which
 * threads started and how many stop waits ran. The fixture seeds a current log and a ".1" log and,
 * by default, answers every probe the way a serving launcher does. From there, launcherMain takes
 * one of four paths: the stop command, the second instance, the port held by another user's
 * launcher, or becoming the server itself. Fake state and the log target persist across cases, so
 * looped tests call fake::reset and pointLogHere and then reinstall their hooks before each case.
 */
#include "app/launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/control_client.h"
#include "fake/fake_platform.h"
#include "server/server_thread.h"
#include "unit/temp_log.h"

namespace {

using fake::Socket;

class Launcher : public TempLogTest {
protected:
    // Writes two earlier log generations so each test can tell a rotation (current log gone, ".1"
    // moved to ".2") from none (".1" unchanged and no ".2").
    void SetUp() override {
        TempLogTest::SetUp();
        std::filesystem::create_directories(appData + "/zanfiro/log");
        std::ofstream(logPath()) << "previous run\n";
        std::ofstream(logPath() + ".1") << "older run\n";
        // With this default, a plain start reaches the second-instance path unless a test calls
        // nobodyListens.
        launcherAnswers();
    }

    // A launcher serves on the port: it answers the probe with its rejection.
    static void launcherAnswers() {
        fake::state().receiveBytes = [](Socket, char* buffer, std::size_t size) {
            const std::string rejection = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            // Copies at most size bytes, so a smaller buffer gets a cut rejection and the reported
            // count matches what was copied.
            const std::size_t n = std::min(size, rejection.size());
            rejection.copy(buffer, n);
            return fake::transferred(n);
        };
    }

    // Nobody serves on the port.
    static void nobodyListens() {
        // Every connect fails, so the probe fails with "connect error" and launcherMain goes on to
        // serve.
        fake::state().connectTo = [](Socket, const platform::Ipv4Endpoint&, int, platform::SystemError&) {
            return false;
        };
    }

    // Everything the control client sent, socket by socket, in order.
    static std::vector<std::string> textsSent() {
        std::vector<std::string> texts;
        // Each sent entry pairs a socket with its text; only the texts are kept, in the order they
        // were sent.
        for (const auto& entry : fake::state().sent) texts.push_back(entry.second);
        return texts;
    }
};

// Only "-kill" exactly, at any index including 0, selects the stop command; a repeated "-kill"
// still gives one exchange, and changes of case, prefix, suffix or a trailing blank do not count.
TEST_F(Launcher, OnlyAnExactStopArgumentSendsTheQuitWord) {
    struct Case {
        std::vector<std::string> arguments;
        bool stop;
    };
    const std::vector<Case> cases = {
        {{"zanfiroWebLauncher", "-kill"}, true},
        {{"-kill"}, true},  // index 0 is compared too
        {{"zanfiroWebLauncher", "a", "-kill", "b", "-kill"}, true},
        {{"zanfiroWebLauncher", "-KILL"}, false},
        {{"zanfiroWebLauncher", "--kill"}, false},
        {{"zanfiroWebLauncher", "/kill"}, false},
        {{"zanfiroWebLauncher", "-kill=1"}, false},
        {{"zanfiroWebLauncher", "-kill "}, false},
        {{"zanfiroWebLauncher", "kill"}, false},
        {{"zanfiroWebLauncher", "-kil"}, false},
        {{"zanfiroWebLauncher"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        // Resetting clears the texts recorded by earlier cases; the log path and the 400 reply are
        // then installed again for this case.
        fake::reset();
        pointLogHere();
        launcherAnswers();

        EXPECT_EQ(launcherMain(c.arguments), 0);

        // One exchange only, with the quit word or the probe.
        EXPECT_EQ(textsSent(), std::vector<std::string>{c.stop ? QUIT_WORD : PROBE_TEXT});
        // Neither the stop command nor a second instance starts a thread or waits for a stop.
        EXPECT_TRUE(fake::state().threadsStarted.empty());
        EXPECT_EQ(fake::state().stopWaits, 0);
    }
}

// The stop command returns 0 once it connects, whether bytes arrive or the peer closes; a failed
// connect or a receive that would block returns -1 and appends one line naming the failure; the
// logs never rotate.
TEST_F(Launcher, StopCommandEndsWithTheClientsResultAndNeverRotates) {
    struct Case {
        const char* name;
        bool connects;
        platform::IoResult received;
        int code;
        std::vector<std::string> logAdded;
    };
    const std::vector<Case> cases = {
        {"the instance answers", true, fake::transferred(120), 0, {}},
        {"the instance closes", true, fake::peerClosed(), 0, {}},
        {"nobody serves", false, fake::peerClosed(), -1, {"0|connect error"}},
        {"no answer in time", true, fake::wouldBlock(), -1, {"0|recv error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        pointLogHere();
        // The hooks capture c by reference, which holds because launcherMain runs within this
        // iteration.
        fake::state().connectTo = [&](Socket, const platform::Ipv4Endpoint&, int, platform::SystemError&) {
            return c.connects;
        };
        fake::state().receiveBytes = [&](Socket, char*, std::size_t) { return c.received; };
        // The lines before the run are snapshotted so the check covers only what the run appended.
        const std::vector<std::string> before = logLines();

        EXPECT_EQ(launcherMain({"zanfiroWebLauncher", "-kill"}), c.code);

        std::vector<std::string> expected = before;
        expected.insert(expected.end(), c.logAdded.begin(), c.logAdded.end());
        EXPECT_EQ(logLines(), expected);
        EXPECT_EQ(logtest::readFile(logPath() + ".1"), "older run\n");
        EXPECT_FALSE(std::filesystem::exists(logPath() + ".2"));
        EXPECT_TRUE(fake::state().threadsStarted.empty());
    }
}

TEST_F(Launcher, SecondInstanceLogsAndEndsWithoutRotating) {
    EXPECT_EQ(launcherMain({"zanfiroWebLauncher"}), 0);
    // The existing log is appended to, not rotated away.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"0|previous run", "0|Laucher already started"}));
    EXPECT_EQ(logtest::readFile(logPath() + ".1"), "older run\n");
    EXPECT_TRUE(fake::state().threadsStarted.empty());
    EXPECT_EQ(fake::state().stopWaits, 0);
}

TEST_F(Launcher, PortHeldByAnotherUsersLauncherEndsWithOneWithoutRotatingOrServing) {
    // A 403 reply makes both a start and "-kill" return 1 without serving.
    fake::state().receiveBytes = [](Socket, char* buffer, std::size_t size) {
        const std::string forbidden = "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        const std::size_t n = std::min(size, forbidden.size());
        forbidden.copy(buffer, n);
        return fake::transferred(n);
    };
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"zanfiroWebLauncher"}, std::vector<std::string>{"zanfiroWebLauncher", "-kill"}}) {
        SCOPED_TRACE(arguments.size() == 1 ? "start" : "-kill");
        // The fake is not reset between iterations, so the log is truncated back by hand while the
        // sent texts accumulate across both runs.
        std::ofstream(logPath(), std::ios::trunc) << "previous run\n";
        EXPECT_EQ(launcherMain(arguments), 1);
        EXPECT_EQ(logLines(), (std::vector<std::string>{"0|previous run",
                                                        "0|port 5560 is held by the launcher of another user"}));
        EXPECT_EQ(logtest::readFile(logPath() + ".1"), "older run\n");
        EXPECT_TRUE(fake::state().threadsStarted.empty());
        EXPECT_EQ(fake::state().stopWaits, 0);
    }
    // One exchange each: no bind attempt, no second probe.
    EXPECT_EQ(textsSent(), (std::vector<std::string>{"ciao", "_Wr8p_"}));
}

TEST_F(Launcher, NoAnswerMakesThisProcessTheServer) {
    nobodyListens();
    fake::state().stopCode = 0;
    bool rotatedBeforeThread = false;
    int waitsBeforeThread = -1;
    // Records the routine and snapshots the rotation state and the stop-wait count at the moment
    // the thread starts.
    fake::state().startThread = [&](void (*routine)()) {
        fake::state().threadsStarted.push_back(routine);
        // Rotated means the current log was moved away and the old ".1" became ".2", both before
        // the thread started.
        rotatedBeforeThread =
            !std::filesystem::exists(logPath()) && std::filesystem::exists(logPath() + ".2");
        waitsBeforeThread = fake::state().stopWaits;
        return 0;
    };

    // With stopCode 0, the stop wait returns 0, which becomes launcherMain's result.
    EXPECT_EQ(launcherMain({"zanfiroWebLauncher"}), 0);

    EXPECT_EQ(fake::state().threadsStarted, std::vector<void (*)()>{serverThreadMain});
    EXPECT_TRUE(rotatedBeforeThread);
    EXPECT_EQ(waitsBeforeThread, 0);
    EXPECT_EQ(fake::state().stopWaits, 1);
    // The probe's failure closes the old log, which became ".1".
    EXPECT_EQ(linesOf(logPath() + ".1"), (std::vector<std::string>{"0|previous run", "0|connect error"}));
    EXPECT_EQ(logtest::readFile(logPath() + ".2"), "older run\n");
    // The quit request ends the wait: its line and two empty lines.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"0|Server: STOP?!.", "0|", "0|"}));
}

// The process ends with whatever code the quit request carries, zero, positive or negative.
TEST_F(Launcher, EndsWithTheQuitRequestsCode) {
    for (int code : {0, 3, -2}) {
        fake::reset();
        pointLogHere();
        nobodyListens();
        fake::state().stopCode = code;
        EXPECT_EQ(launcherMain({"zanfiroWebLauncher"}), code);
    }
}

using LauncherDeathTest = Launcher;

TEST_F(LauncherDeathTest, ThreadThatCannotStartEndsTheProcessWithMinusOne) {
    nobodyListens();
    // Any nonzero result from thread start counts as failure; 11 then appears in the log line.
    fake::state().startThread = [](void (*)()) { return 11; };

    // An exit code of -1 is reported as 255 because only the low 8 bits of an exit status reach
    // the parent.
    EXPECT_EXIT(launcherMain({"zanfiroWebLauncher"}), ::testing::ExitedWithCode(255), "");

    // The logs were rotated already; the failure is the new log's first line.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"0|ERROR; return code from CreateThread() is 11", "0|"}));
    // Rotation precedes the thread start, so the old log with the probe's error has already become
    // ".1".
    EXPECT_EQ(linesOf(logPath() + ".1"), (std::vector<std::string>{"0|previous run", "0|connect error"}));
}

}  // namespace
