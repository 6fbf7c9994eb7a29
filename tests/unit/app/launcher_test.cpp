#include "app/launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/control_client.h"
#include "fake/fake_platform.h"
#include "server/server_thread.h"
#include "unit/temp_log.h"

namespace zwl {

namespace {

using fake::Socket;

class Launcher : public TempLogTest {
protected:
    void SetUp() override {
        TempLogTest::SetUp();
        std::filesystem::create_directories(appData + "/zanfiro/log");
        std::ofstream(logPath()) << "previous run\n";
        std::ofstream(logPath() + ".1") << "older run\n";
        launcherAnswers();
    }

    // A launcher serves on the port: it answers the probe with its rejection.
    static void launcherAnswers() {
        fake::state().receiveBytes = [](Socket, char* buffer, std::size_t size) {
            const std::string rejection = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            const std::size_t n = std::min(size, rejection.size());
            rejection.copy(buffer, n);
            return fake::transferred(n);
        };
    }

    // Nobody serves on the port.
    static void nobodyListens() {
        fake::state().connectTo = [](Socket, const platform::Ipv4Endpoint&, int, platform::SystemError&) {
            return false;
        };
    }

    // Everything the control client sent, socket by socket, in order.
    static std::vector<std::string> textsSent() {
        std::vector<std::string> texts;
        for (const auto& entry : fake::state().sent) texts.push_back(entry.second);
        return texts;
    }
};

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
        fake::reset();
        pointLogHere();
        launcherAnswers();

        EXPECT_EQ(launcherMain(c.arguments), 0);

        // One exchange only, with the quit word or the probe.
        EXPECT_EQ(textsSent(), std::vector<std::string>{c.stop ? QUIT_WORD : PROBE_TEXT});
        EXPECT_TRUE(fake::state().threadsStarted.empty());
        EXPECT_EQ(fake::state().mainWaits, 0);
    }
}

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
        fake::state().connectTo = [&](Socket, const platform::Ipv4Endpoint&, int, platform::SystemError&) {
            return c.connects;
        };
        fake::state().receiveBytes = [&](Socket, char*, std::size_t) { return c.received; };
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
    EXPECT_EQ(logLines(), (std::vector<std::string>{"0|previous run", "0|Laucher already started"}));
    EXPECT_EQ(logtest::readFile(logPath() + ".1"), "older run\n");
    EXPECT_TRUE(fake::state().threadsStarted.empty());
    EXPECT_EQ(fake::state().mainWaits, 0);
}

TEST_F(Launcher, PortHeldByAnotherUsersLauncherEndsWithOneWithoutRotatingOrServing) {
    fake::state().receiveBytes = [](Socket, char* buffer, std::size_t size) {
        const std::string forbidden = "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        const std::size_t n = std::min(size, forbidden.size());
        forbidden.copy(buffer, n);
        return fake::transferred(n);
    };
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"zanfiroWebLauncher"},
          std::vector<std::string>{"zanfiroWebLauncher", "-kill"}}) {
        SCOPED_TRACE(arguments.size() == 1 ? "start" : "-kill");
        std::ofstream(logPath(), std::ios::trunc) << "previous run\n";
        EXPECT_EQ(launcherMain(arguments), 1);
        EXPECT_EQ(logLines(), (std::vector<std::string>{
                                  "0|previous run", "0|port 5560 is held by the launcher of another user"}));
        EXPECT_EQ(logtest::readFile(logPath() + ".1"), "older run\n");
        EXPECT_TRUE(fake::state().threadsStarted.empty());
        EXPECT_EQ(fake::state().mainWaits, 0);
    }
    // One exchange each: no bind attempt, no second probe.
    EXPECT_EQ(textsSent(), (std::vector<std::string>{"ciao", "_Wr8p_"}));
}

TEST_F(Launcher, NoAnswerMakesThisProcessTheServer) {
    nobodyListens();
    fake::state().stopCode = 0;
    bool rotatedBeforeThread = false;
    int waitsBeforeThread = -1;
    fake::state().startThread = [&](std::function<void()>& routine, platform::SystemError&) {
        fake::state().threadsStarted.push_back(routine);
        rotatedBeforeThread = std::filesystem::exists(logPath() + ".2");
        waitsBeforeThread = fake::state().mainWaits;
        return true;
    };
    // The server thread never runs here: the stop finds nothing to wait for.
    fake::state().stopChannelFailure = fake::error(platform::ErrorKind::NoDescriptors, 24);

    EXPECT_EQ(launcherMain({"zanfiroWebLauncher"}), 0);

    EXPECT_EQ(fake::state().threadsStarted.size(), 1u);
    EXPECT_TRUE(rotatedBeforeThread);
    EXPECT_EQ(waitsBeforeThread, 0);
    EXPECT_EQ(fake::state().mainWaits, 1);
    EXPECT_EQ(fake::state().stopRequests, 1);
    // A server that nothing can stop is not waited for.
    EXPECT_EQ(fake::state().threadEndWaits, std::vector<int>{0});
    // The probe's failure closes the old log, which became ".1".
    EXPECT_EQ(linesOf(logPath() + ".1"), (std::vector<std::string>{"0|previous run", "0|connect error"}));
    EXPECT_EQ(logtest::readFile(logPath() + ".2"), "older run\n");
    // Without a wake-up the server serves on, and says so; the quit request
    // ends the wait: its line and two empty lines.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"1|xxx: no wake-up for a stop request: fake error 24",
                                                    "0|Server: STOP?!.", "0|", "0|"}));
}

TEST_F(Launcher, EndsWithTheQuitRequestsCode) {
    for (int code : {0, 3, -2}) {
        fake::reset();
        pointLogHere();
        nobodyListens();
        fake::state().stopChannelFailure = fake::error(platform::ErrorKind::NoDescriptors, 24);
        fake::state().stopCode = code;
        EXPECT_EQ(launcherMain({"zanfiroWebLauncher"}), code);
    }
}

// The server thread runs for real here, on the fake platform: a wait that
// returns when the stop's wake-up would.
class LauncherServing : public Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        nobodyListens();
        fake::state().onStopRequest = [this] { asked.store(true); };
        fake::state().waitReadable = [this](platform::WatchedSocket* sockets, std::size_t count, long) {
            waiting.store(true);
            while (!asked.load() || holdServer.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (std::size_t i = 0; i < count; ++i)
                sockets[i].readable = sockets[i].socket == fake::state().stopWakeup;
            return platform::WaitResult{};
        };
    }
    void TearDown() override {
        holdServer.store(false);
        if (server.joinable()) server.join();
        Launcher::TearDown();
    }
    // Starts the server thread and returns once it waits in its loop. The
    // seam's wait for its end watches it for real.
    void startServer() {
        const std::function<void()> routine = fake::state().threadsStarted.at(0);
        server = std::thread([this, routine] {
            routine();
            returned.store(true);
        });
        fake::state().threadEnds = [this](int timeoutMs) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            while (!returned.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return returned.load();
        };
        while (!waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<bool> waiting{false};
    std::atomic<bool> asked{false};
    std::atomic<bool> holdServer{false};  // keeps the server in its wait
    std::atomic<bool> returned{false};    // the server thread's routine returned
    std::thread server;
};

TEST_F(LauncherServing, AStopRequestLetsTheServerEndThenLogsAndEndsWithItsCode) {
    fake::state().waitOnMainThread = [this](const std::function<void()>& onStop) {
        startServer();
        onStop();
        // The server has ended before the stop's line is written.
        EXPECT_NE(logtest::readFile(logPath()).find("Server listening"), std::string::npos);
        return platform::MainWait{platform::MainWaitEnd::StopRequest, 7};
    };
    EXPECT_EQ(launcherMain({"zanfiroWebLauncher"}), 7);
    // The process ends with one thread: the server's was waited for, within
    // the stop's grace, and had ended.
    EXPECT_EQ(fake::state().threadEndWaits, std::vector<int>{STOP_GRACE_MS});
    EXPECT_TRUE(returned.load());
    server.join();
    const std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "0|-----------------------------------------------------");
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"0|Server: STOP?!.", "0|", "0|"}));
    EXPECT_EQ(fake::state().mainReleases, 1)
        << "the server's end releases the main thread, too late to matter";
}

TEST_F(LauncherServing, AServerThatDoesNotFinishInTimeIsLeftBehind) {
    holdServer.store(true);
    std::chrono::steady_clock::duration spent{};
    fake::state().waitOnMainThread = [&](const std::function<void()>& onStop) {
        startServer();
        const auto start = std::chrono::steady_clock::now();
        onStop();
        spent = std::chrono::steady_clock::now() - start;
        return platform::MainWait{platform::MainWaitEnd::StopRequest, 0};
    };
    EXPECT_EQ(launcherMain({"zanfiroWebLauncher"}), 0);
    EXPECT_GE(spent, std::chrono::milliseconds(STOP_GRACE_MS));
    EXPECT_LT(spent, std::chrono::milliseconds(STOP_GRACE_MS + 2000));
    EXPECT_EQ(fake::state().mainReleases, 0) << "the server is still at work";
    EXPECT_EQ(fake::state().threadEndWaits, std::vector<int>{STOP_GRACE_MS}) << "one wait, the grace long";
    const std::vector<std::string> lines = logLines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"0|Server: STOP?!.", "0|", "0|"}));
}

TEST_F(Launcher, AServerThatEndsOnItsOwnGivesTheExitCode) {
    nobodyListens();
    // The server cannot bind: a fault, code 1, and no stop line.
    fake::state().bindSocket = [](Socket, const platform::Ipv4Endpoint&, platform::SystemError& error) {
        error = fake::error(platform::ErrorKind::AddressInUse, 98);
        return false;
    };
    fake::state().waitOnMainThread = [](const std::function<void()>&) {
        fake::state().threadsStarted.at(0)();
        EXPECT_EQ(fake::state().mainReleases, 1);
        return platform::MainWait{platform::MainWaitEnd::Released, 0};
    };
    EXPECT_EQ(launcherMain({"zanfiroWebLauncher"}), 1);
    // Its thread, returning, is waited for before the process ends.
    EXPECT_EQ(fake::state().threadEndWaits, std::vector<int>{STOP_GRACE_MS});
    const std::vector<std::string> lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "0|<<<< Uscita forzata [esci()] >>>>");
    EXPECT_EQ(fake::state().stopRequests, 0);
}

TEST_F(Launcher, ThreadThatCannotStartEndsWithMinusOne) {
    nobodyListens();
    fake::state().startThread = [](std::function<void()>&, platform::SystemError& error) {
        error = fake::error(platform::ErrorKind::Other, 11);
        return false;
    };

    EXPECT_EQ(launcherMain({"zanfiroWebLauncher"}), -1);

    // The logs were rotated already; the failure is the new log's first line.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"0|ERROR; return code from CreateThread() is 11", "0|"}));
    EXPECT_EQ(linesOf(logPath() + ".1"), (std::vector<std::string>{"0|previous run", "0|connect error"}));
    EXPECT_EQ(fake::state().mainWaits, 0);
}

TEST_F(Launcher, AProbeWithoutASocketEndsWithOne) {
    fake::state().libraryStart = platform::LibraryStart::Unavailable;
    EXPECT_EQ(launcherMain({"zanfiroWebLauncher"}), 1);
    EXPECT_EQ(launcherMain({"zanfiroWebLauncher", "-kill"}), 1);
    EXPECT_TRUE(fake::state().threadsStarted.empty());
    EXPECT_EQ(logtest::readFile(logPath() + ".1"), "older run\n") << "no rotation";
}

}  // namespace

}  // namespace zwl
