// The listener: its set-up, the failure of each step, the bind retries and
// the forced end of the server.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "log/log.h"
#include "protocol/launcher_address.h"
#include "server/listener.h"
#include "server/server.h"
#include "unit/log_test_support.h"

namespace zwl {

namespace {

using logtest::STAMP;
using logtest::TempLog;
using platform::Socket;

// The stamped line every fatal start failure ends with; a stop request writes no such line.
const std::string FORCED_EXIT = std::string(STAMP) + "<<<< Uscita forzata [esci()] >>>>\n";
// Written once for each failed bind attempt, with the fake's error number 98.
const std::string BIND_ERROR = "  xxx: bind error (port 5560 already opened?) - fake error 98\n";

class ListenerTest : public ::testing::Test {
protected:
    // The listener alone, kept open until the case ends.
    bool open(int port) {
        // The result stays in opened, so a Listener that opened lives until the fixture is
        // destroyed.
        opened.emplace(Listener::open(port, stop));
        return std::holds_alternative<Listener>(*opened);
    }
    // The server's start, which fails before anything but the listener runs:
    // how it failed (the forced end's line follows a fault).
    std::optional<StartFailure> startFails(int port) {
        // Server::create runs the whole start; these cases make it fail within the listener's
        // steps.
        std::variant<Server, StartFailure> created = Server::create(port, stop);
        if (const StartFailure* failure = std::get_if<StartFailure>(&created)) return *failure;
        return std::nullopt;
    }

    TempLog log;  // first: resets the fake platform
    platform::StopChannel stop;
    std::optional<std::variant<Listener, StartFailure>> opened;
};

// Expected order: non-blocking, port claim, bind, then listen with backlog 511, all on the fake's
// first socket, number 100. Success means no pause and no close, and the log line is followed by
// an empty line.
TEST_F(ListenerTest, OpensANonBlockingReusableSocketOnLoopback) {
    std::vector<std::string> calls;
    platform::Ipv4Endpoint bound;
    auto& fake = fake::state();
    fake.setNonBlocking = [&](Socket s) {
        calls.push_back("nonblocking " + std::to_string(s));
        return true;
    };
    fake.claimPort = [&](Socket s) {
        calls.push_back("claim " + std::to_string(s));
        return true;
    };
    fake.bindSocket = [&](Socket s, const platform::Ipv4Endpoint& local, platform::SystemError&) {
        calls.push_back("bind " + std::to_string(s));
        bound = local;
        return true;
    };
    fake.listenOn = [&](Socket s, int backlog) {
        calls.push_back("listen " + std::to_string(s) + " " + std::to_string(backlog));
        return true;
    };

    EXPECT_TRUE(open(LAUNCHER_PORT));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"nonblocking 100", "claim 100", "bind 100", "listen 100 511"}));
    EXPECT_EQ(bound.address, platform::LOOPBACK_ADDRESS);
    EXPECT_EQ(bound.port, 5560);
    EXPECT_TRUE(fake.sleeps.empty());
    EXPECT_TRUE(fake.closed.empty());
    EXPECT_EQ(log.contents(), "  Server listening on port: 5560\n\n");
}

TEST_F(ListenerTest, UsesTheLowSixteenBitsOfThePort) {
    platform::Ipv4Endpoint bound;
    fake::state().bindSocket = [&bound](Socket, const platform::Ipv4Endpoint& local, platform::SystemError&) {
        bound = local;
        return true;
    };
    EXPECT_TRUE(open(70000));
    // 70000 & 0xFFFF is 4464, the port actually bound, while the log shows the number as given.
    EXPECT_EQ(bound.port, 70000 & 0xFFFF);
    EXPECT_EQ(log.contents(), "  Server listening on port: 70000\n\n");
}

// A failed socket library start ends the server before any socket exists: the fake's next socket
// number stays at 100.
TEST_F(ListenerTest, SocketLibraryFailuresEndTheServer) {
    const std::vector<std::pair<platform::LibraryStart, std::string>> cases = {
        {platform::LibraryStart::Unavailable, "  Nessuna DLL WinSock\n"},
        {platform::LibraryStart::WrongVersion, "  Verisone libreria Winsock non supportata\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        TempLog fresh;
        fake::state().libraryStart = c.first;
        EXPECT_EQ(startFails(LAUNCHER_PORT), StartFailure::Fatal);
        EXPECT_EQ(fake::state().nextSocket, 100) << "no socket may be created";
        EXPECT_TRUE(fake::state().closed.empty());
        EXPECT_EQ(fresh.contents(), c.second + FORCED_EXIT);
    }
}

// Every step after socket creation closes socket 100 when it fails. A failed socket() leaves
// nothing to close. Bind has its own tests below.
TEST_F(ListenerTest, FailedSetUpStepsEndTheServerAndCloseTheirSocket) {
    struct Case {
        const char* name;
        std::function<void(fake::Platform&)> fail;
        std::string log;
        std::vector<Socket> closed;
    };
    const std::vector<Case> cases = {
        {"socket",
         [](fake::Platform& f) {
             f.openTcpSocket = [](platform::SystemError&) { return platform::NO_SOCKET; };
         },
         "  xxx: socket error. STOP\n",
         {}},
        {"non-blocking",
         [](fake::Platform& f) { f.setNonBlocking = [](Socket) { return false; }; },
         "  xxx: setting non-blocking socket error. STOP\n",
         {100}},
        {"port claim",
         [](fake::Platform& f) { f.claimPort = [](Socket) { return false; }; },
         "  xxx: socket option error. STOP\n",
         {100}},
        {"listen",
         [](fake::Platform& f) { f.listenOn = [](Socket, int) { return false; }; },
         "  xxx: listen error. STOP\n",
         {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempLog fresh;
        c.fail(fake::state());
        EXPECT_EQ(startFails(LAUNCHER_PORT), StartFailure::Fatal);
        EXPECT_EQ(fresh.contents(), c.log + FORCED_EXIT);
        EXPECT_EQ(fake::state().closed, c.closed);
    }
}

// Every bind fails with address in use: four attempts, each followed by a 15000 ms pause. Then
// come the stamped stop line and the close, which happens only after the fourth pause. The
// closeSocket hook logs at level 2, which indents four spaces.
TEST_F(ListenerTest, BindIsTriedFourTimesWithAPauseAfterEachFailure) {
    fake::state().bindSocket = [](Socket, const platform::Ipv4Endpoint&, platform::SystemError& error) {
        error = fake::error(platform::ErrorKind::AddressInUse, 98);
        return false;
    };
    // The end comes after the fourth pause.
    fake::state().closeSocket = [](Socket s) {
        writeLog("closed " + std::to_string(s) + " after " + std::to_string(fake::state().sleeps.size()) +
                     " pauses",
                 2);
    };
    EXPECT_EQ(startFails(LAUNCHER_PORT), StartFailure::Fatal);
    EXPECT_EQ(fake::state().sleeps, (std::vector<unsigned>{15000, 15000, 15000, 15000}));
    EXPECT_EQ(log.contents(), BIND_ERROR + BIND_ERROR + BIND_ERROR + BIND_ERROR + STAMP +
                                  "xxx: error on bind. STOP\n" + "    closed 100 after 4 pauses\n" +
                                  FORCED_EXIT);
}

// Success on the fourth attempt: three failures and three pauses, with no pause after the
// successful bind.
TEST_F(ListenerTest, BindThatSucceedsLateHasPausedOncePerFailure) {
    int attempts = 0;
    fake::state().bindSocket = [&](Socket, const platform::Ipv4Endpoint&, platform::SystemError& error) {
        error = fake::error(platform::ErrorKind::AddressInUse, 98);
        return ++attempts >= 4;
    };
    EXPECT_TRUE(open(LAUNCHER_PORT));
    EXPECT_EQ(fake::state().sleeps, (std::vector<unsigned>{15000, 15000, 15000}));
    EXPECT_EQ(log.contents(), BIND_ERROR + BIND_ERROR + BIND_ERROR + "  Server listening on port: 5560\n\n");
}

// A bind refused as access denied: a port the system keeps for itself (an
// excluded range) has no listener, so a connection to it is refused; a port
// another program holds exclusively takes the connection. Only the first
// ends at once, with one line more that names the cause and how to see the
// ranges; the second waits for the port as any taken port does.
TEST_F(ListenerTest, AccessDeniedOnAPortNobodyListensOnEndsWithoutRetries) {
    const std::string RESERVED =
        "  xxx: port 5560 is reserved by the system (an excluded port range), not held by a program; "
        "the ranges: netsh interface ipv4 show excludedportrange protocol=tcp\n";
    const std::string DENIED = "  xxx: bind error (port 5560 already opened?) - fake error 10013\n";
    struct Case {
        const char* name;
        bool listenerThere;
        std::vector<unsigned> sleeps;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"reserved", false, {}, DENIED + RESERVED},
        {"held exclusively", true, {15000, 15000, 15000, 15000}, DENIED + DENIED + DENIED + DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempLog fresh;
        std::vector<platform::Ipv4Endpoint> connects;
        fake::state().bindSocket = [](Socket, const platform::Ipv4Endpoint&, platform::SystemError& error) {
            error = fake::error(platform::ErrorKind::AccessDenied, 10013);
            return false;
        };
        fake::state().connectTo = [&](Socket, const platform::Ipv4Endpoint& remote, int,
                                      platform::SystemError& error) {
            connects.push_back(remote);
            if (!c.listenerThere) error = fake::error(platform::ErrorKind::Refused, 10061);
            return c.listenerThere;
        };
        EXPECT_EQ(startFails(LAUNCHER_PORT), StartFailure::Fatal);
        EXPECT_EQ(fake::state().sleeps, c.sleeps);
        EXPECT_EQ(fresh.contents(), c.log + STAMP + "xxx: error on bind. STOP\n" + FORCED_EXIT);
        ASSERT_FALSE(connects.empty());
        EXPECT_EQ(connects[0].address, platform::LOOPBACK_ADDRESS);
        EXPECT_EQ(connects[0].port, 5560);
    }
}

// The channel is opened before the start so a request can reach it. duringStopPause runs inside
// each fake pause, and the stop during the second pause returns StopRequest after two attempts,
// with socket 100 closed.
TEST_F(ListenerTest, AStopDuringABindPauseEndsTheStartThere) {
    platform::SystemError error;
    ASSERT_TRUE(stop.open(error));
    int attempts = 0;
    fake::state().bindSocket = [&](Socket, const platform::Ipv4Endpoint&, platform::SystemError& error) {
        ++attempts;
        error = fake::error(platform::ErrorKind::AddressInUse, 98);
        return false;
    };
    // The stop comes during the second pause.
    fake::state().duringStopPause = [this] {
        if (fake::state().sleeps.size() == 2) stop.request();
    };
    EXPECT_EQ(startFails(LAUNCHER_PORT), StartFailure::StopRequest);
    EXPECT_EQ(attempts, 2) << "no attempt after the stop";
    EXPECT_EQ(fake::state().closed, std::vector<Socket>{100});
    EXPECT_EQ(log.contents(), BIND_ERROR + BIND_ERROR) << "a stop is no fault: no forced end";
}

}  // namespace

}  // namespace zwl
