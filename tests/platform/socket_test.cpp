// The sockets behind the seam, on real loopback sockets. Ports are the
// system's choice, so these tests never touch the launcher's port.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "native.h"
#include "platform/socket.h"
#include "platform/stop_channel.h"

namespace {

// Where a call's error is not what the case looks at.
platform::SystemError ignoredError;

using platform::ErrorKind;
using platform::IoStatus;
using platform::NO_SOCKET;
using platform::Socket;
using platform::SystemError;
using platform::WaitStatus;
using platform::WatchedSocket;

platform::Ipv4Endpoint loopback(std::uint16_t port = 0) {
    platform::Ipv4Endpoint endpoint;
    endpoint.address = platform::LOOPBACK_ADDRESS;
    endpoint.port = port;
    return endpoint;
}

// A failure as the platform reports it: the kind, the system's number, and
// a text for the log that is one non-empty line.
void expectError(const SystemError& error, ErrorKind kind, int number) {
    EXPECT_EQ(error.kind, kind);
    EXPECT_EQ(error.number, number);
    EXPECT_FALSE(error.text.empty());
    EXPECT_EQ(error.text.find_first_of("\r\n"), std::string::npos) << error.text;
}

void pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A listener on 127.0.0.1 set up the way the server does it, on a port the
// system picks.
class Sockets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::startSocketLibrary(ignoredError), platform::LibraryStart::Started);
        listener = open();
        ASSERT_NE(listener, NO_SOCKET);
        ASSERT_TRUE(platform::setNonBlocking(listener, ignoredError));
        ASSERT_TRUE(platform::claimPort(listener, ignoredError));
        SystemError error;
        ASSERT_TRUE(platform::bindSocket(listener, loopback(), error)) << error.text;
        ASSERT_TRUE(platform::listenOn(listener, 5, ignoredError));
        endpoint = loopback(native::localPort(listener));
    }
    void TearDown() override {
        for (Socket s : opened) platform::closeSocket(s);
    }

    // A socket closed with the fixture.
    Socket open() {
        SystemError error;
        Socket s = platform::openTcpSocket(error);
        EXPECT_NE(s, NO_SOCKET) << error.text;
        EXPECT_EQ(error.kind, ErrorKind::None);
        if (s != NO_SOCKET) opened.push_back(s);
        return s;
    }

    void close(Socket s) {
        platform::closeSocket(s);
        opened.erase(std::find(opened.begin(), opened.end(), s));
    }

    Socket client() {
        Socket s = open();
        SystemError error;
        EXPECT_TRUE(platform::connectTo(s, endpoint, 2000, error)) << error.text;
        return s;
    }

    // Waits (bounded) for the pending connection and accepts it.
    Socket accepted(platform::Ipv4Endpoint& peer) {
        WatchedSocket watched[1];
        watched[0].socket = listener;
        EXPECT_EQ(platform::waitReadable(watched, 1, 5000).status, WaitStatus::Ready);
        EXPECT_TRUE(watched[0].readable);
        platform::Accepted a = platform::acceptConnection(listener);
        EXPECT_EQ(a.status, IoStatus::Ok) << a.error.text;
        EXPECT_NE(a.socket, NO_SOCKET);
        if (a.socket != NO_SOCKET) opened.push_back(a.socket);
        peer = a.peer;
        return a.socket;
    }
    Socket accepted() {
        platform::Ipv4Endpoint peer;
        return accepted(peer);
    }

    // Waits (bounded) until s has something to read.
    void awaitReadable(Socket s) {
        WatchedSocket watched[1];
        watched[0].socket = s;
        ASSERT_EQ(platform::waitReadable(watched, 1, 5000).status, WaitStatus::Ready);
        ASSERT_TRUE(watched[0].readable);
    }

    // A receive that must find nothing and take at least its time-out.
    void expectReceiveWaitsItsTimeout(Socket s) {
        ASSERT_TRUE(platform::setReceiveTimeout(s, 300, ignoredError));
        char buffer[16];
        const auto start = std::chrono::steady_clock::now();
        const platform::IoResult io = platform::receiveBytes(s, buffer, sizeof buffer);
        EXPECT_EQ(io.status, IoStatus::WouldBlock) << io.error.text;
        EXPECT_EQ(io.count, 0u);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    }

    Socket listener = NO_SOCKET;
    platform::Ipv4Endpoint endpoint;
    std::vector<Socket> opened;
};

TEST_F(Sockets, CreatedAndAcceptedSocketsAreNotInheritedAndAcceptedOnesDoNotBlock) {
    EXPECT_FALSE(native::isInheritable(listener));
    Socket c = client();
    EXPECT_FALSE(native::isInheritable(c));

    platform::Ipv4Endpoint peer;
    Socket s = accepted(peer);
    EXPECT_FALSE(native::isInheritable(s));
    EXPECT_EQ(peer.address, platform::LOOPBACK_ADDRESS);
    EXPECT_EQ(peer.port, native::localPort(c));

    // Nothing pending: both calls return at once, and say so without
    // calling it a failure.
    char buffer[16];
    const auto start = std::chrono::steady_clock::now();
    const platform::IoResult nothing = platform::receiveBytes(s, buffer, sizeof buffer);
    EXPECT_EQ(nothing.status, IoStatus::WouldBlock);
    EXPECT_EQ(nothing.count, 0u);
    const platform::Accepted none = platform::acceptConnection(listener);
    EXPECT_EQ(none.status, IoStatus::WouldBlock);
    EXPECT_EQ(none.socket, NO_SOCKET);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST_F(Sockets, TimedConnectHandsTheSocketBackBlockingAndTheReceiveTimeoutEndsTheWait) {
    // A blocking receive with a bound waits for it; the end of the bound is
    // "nothing came", not a failure.
    Socket c = client();
    accepted();
    expectReceiveWaitsItsTimeout(c);
}

TEST_F(Sockets, ReceiveTellsDataAnOrderlyCloseAndAResetApart) {
    Socket talking = client();
    Socket talkingServer = accepted();
    ASSERT_EQ(platform::sendBytes(talking, "hello", 5).count, 5u);
    awaitReadable(talkingServer);
    char buffer[16];
    platform::IoResult io = platform::receiveBytes(talkingServer, buffer, sizeof buffer);
    EXPECT_EQ(io.status, IoStatus::Ok);
    ASSERT_EQ(io.count, 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // The peer closes: an orderly close, not a failure.
    close(talking);
    awaitReadable(talkingServer);
    io = platform::receiveBytes(talkingServer, buffer, sizeof buffer);
    EXPECT_EQ(io.status, IoStatus::Closed);
    EXPECT_EQ(io.count, 0u);

    // The peer aborts (linger 0 sends a reset): a failure with its cause.
    Socket aborting = client();
    Socket abortedServer = accepted();
    ASSERT_TRUE(native::abortOnClose(aborting));
    close(aborting);
    awaitReadable(abortedServer);
    io = platform::receiveBytes(abortedServer, buffer, sizeof buffer);
    if (io.status == IoStatus::Closed && native::runningUnderWine()) {
        // Wine 8 lets a reset read as an orderly close; Windows does not.
        std::printf("note: under Wine the peer's reset read as an orderly close\n");
        return;
    }
    EXPECT_EQ(io.status, IoStatus::Failed);
    expectError(io.error, ErrorKind::Other, native::CONNECTION_RESET);
}

// The launcher's port stays its own while it listens: no second socket binds
// it, whether it asks for nothing, claims the port the launcher's way, or
// asks for plain address reuse (which on Windows would let it take over a
// port held without exclusive use).
TEST_F(Sockets, NoSecondSocketBindsAClaimedListeningPort) {
    struct Case {
        const char* name;
        bool (*prepare)(Socket);
    };
    const std::vector<Case> cases = {
        {"plain", [](Socket) { return true; }},
        {"claimPort", [](Socket s) { return platform::claimPort(s, ignoredError); }},
        {"SO_REUSEADDR", native::askToReuseAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Socket second = open();
        ASSERT_TRUE(c.prepare(second));
        SystemError error;
        EXPECT_FALSE(platform::bindSocket(second, endpoint, error));
        // Windows refuses a port held exclusively as access denied.
        EXPECT_TRUE(error.kind == ErrorKind::AddressInUse || error.kind == ErrorKind::AccessDenied)
            << error.number << " " << error.text;
        close(second);
    }
}

TEST_F(Sockets, ClaimedPortIsBoundAgainWhileAnOldConnectionLingers) {
    // The server side closes first, so its end of the connection lingers
    // (TIME_WAIT on the port) after the listener has gone.
    Socket c = client();
    Socket s = accepted();
    close(s);
    awaitReadable(c);
    char buffer[16];
    EXPECT_EQ(platform::receiveBytes(c, buffer, sizeof buffer).status, IoStatus::Closed);
    close(c);
    close(listener);

    Socket again = open();
    ASSERT_TRUE(platform::claimPort(again, ignoredError));
    SystemError error;
    EXPECT_TRUE(platform::bindSocket(again, endpoint, error)) << error.number << " " << error.text;
    EXPECT_TRUE(platform::listenOn(again, 5, ignoredError));
}

TEST_F(Sockets, WaitMarksExactlyTheReadableEntries) {
    Socket quiet = client();
    Socket talking = client();
    Socket leaving = client();
    Socket quietServer = accepted();
    Socket talkingServer = accepted();
    Socket leavingServer = accepted();
    (void)quiet;
    client();  // not accepted: the listener is readable

    ASSERT_EQ(platform::sendBytes(talking, "hello", 5).count, 5u);
    close(leaving);

    const std::vector<Socket> order = {quietServer, listener, talkingServer, quietServer, leavingServer};
    const std::vector<bool> expected = {false, true, true, false, true};
    // Readiness arrives asynchronously; wait until all of it is seen. The
    // marks left from a previous wait must not survive the next one.
    std::vector<bool> marks;
    for (int attempt = 0; attempt < 50; ++attempt) {
        WatchedSocket watched[5];
        for (std::size_t i = 0; i < order.size(); ++i) {
            watched[i].socket = order[i];
            watched[i].readable = true;
        }
        const platform::WaitResult result = platform::waitReadable(watched, order.size(), 1000);
        ASSERT_EQ(result.status, WaitStatus::Ready) << result.error.text;
        marks.clear();
        for (const WatchedSocket& w : watched) marks.push_back(w.readable);
        if (marks == expected) break;
        pause(20);
    }
    EXPECT_EQ(marks, expected);

    char buffer[16];
    EXPECT_EQ(platform::receiveBytes(leavingServer, buffer, sizeof buffer).status, IoStatus::Closed);
    EXPECT_EQ(platform::receiveBytes(talkingServer, buffer, sizeof buffer).count, 5u);
}

TEST_F(Sockets, WaitTimesOutWithNothingMarked) {
    client();
    Socket quiet = accepted();
    for (long timeoutMs : {0L, 150L}) {
        SCOPED_TRACE(timeoutMs);
        WatchedSocket watched[2];
        watched[0].socket = quiet;
        watched[0].readable = true;
        watched[1].socket = listener;
        watched[1].readable = true;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::waitReadable(watched, 2, timeoutMs).status, WaitStatus::TimedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeoutMs - 10));
        EXPECT_FALSE(watched[0].readable);
        EXPECT_FALSE(watched[1].readable);
    }
    // Nothing to wait on is a pause.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::waitReadable(nullptr, 0, 150).status, WaitStatus::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

TEST_F(Sockets, WaitFailsOnAClosedSocketOrTooManySockets) {
    // A socket left in the wait after its close is a fault of the caller:
    // the wait says so at once rather than spin or wait on nothing.
    Socket closed = open();
    close(closed);
    WatchedSocket watched[2];
    watched[0].socket = listener;
    watched[1].socket = closed;
    const platform::WaitResult result = platform::waitReadable(watched, 2, 1000);
    EXPECT_EQ(result.status, WaitStatus::Failed);
    expectError(result.error, ErrorKind::Other, native::NOT_A_SOCKET);

    // The listener, 63 clients and the wake-up of a stop request are the
    // most the server watches; the last of them is seen like the first.
    platform::StopChannel stop;
    SystemError error;
    ASSERT_TRUE(stop.open(error)) << error.text;
    stop.request();
    std::vector<WatchedSocket> many(platform::MAX_WAITED_SOCKETS + 1);
    for (WatchedSocket& w : many) w.socket = listener;
    EXPECT_EQ(platform::waitReadable(many.data(), many.size(), 0).status, WaitStatus::Failed);
    EXPECT_EQ(platform::waitReadable(many.data(), platform::MAX_WAITED_SOCKETS - 1, 0).status,
              WaitStatus::TimedOut);
    many[platform::MAX_WAITED_SOCKETS - 1].socket = stop.wakeup();
    EXPECT_EQ(platform::waitReadable(many.data(), platform::MAX_WAITED_SOCKETS, 1000).status,
              WaitStatus::Ready);
    EXPECT_TRUE(many[platform::MAX_WAITED_SOCKETS - 1].readable);
    EXPECT_FALSE(many[0].readable);
}

TEST_F(Sockets, SendToAShutDownConnectionFailsWithoutEndingTheProcess) {
    // Where a gone peer raises a signal, its default action would end this
    // test program unless the send asks for none.
    native::GonePeerSignalAtDefault defaultAction;
    client();
    Socket s = accepted();
    ASSERT_TRUE(native::shutdownSending(s));
    const platform::IoResult io = platform::sendBytes(s, "late", 4);
    EXPECT_EQ(io.status, IoStatus::Failed);
    expectError(io.error, ErrorKind::Other, native::SEND_AFTER_SHUTDOWN);
}

// How the server ends a connection whose request it leaves unread (the answer
// to a refused client): the whole answer, the end of data, the close. The
// client reads the whole answer and then an orderly end, whether it reads
// while the server's socket is still open (the end of data has arrived) or
// only after the close (a socket closed with unread bytes resets the
// connection; the end of data that came first is what the client reads).
TEST_F(Sockets, ShutdownSendingLetsThePeerReadTheWholeAnswerThenAnOrderlyEnd) {
    std::string answer;
    for (int line = 0; answer.size() < 6000; ++line) answer += "answer line " + std::to_string(line) + "\r\n";
    const std::string request = "GET /getAppStatus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    for (bool readAfterTheClose : {false, true}) {
        SCOPED_TRACE(readAfterTheClose ? "the client reads after the close" : "the client reads before the close");
        Socket c = client();
        Socket s = accepted();
        ASSERT_EQ(platform::sendBytes(c, request.data(), request.size()).count, request.size());
        awaitReadable(s);  // the request has arrived, and stays unread

        const platform::IoResult sent = platform::sendBytes(s, answer.data(), answer.size());
        ASSERT_EQ(sent.status, IoStatus::Ok) << sent.error.text;
        ASSERT_EQ(sent.count, answer.size());
        EXPECT_TRUE(platform::shutdownSending(s, ignoredError));
        if (readAfterTheClose) close(s);

        // More than one read of the client's takes the answer.
        ASSERT_TRUE(platform::setReceiveTimeout(c, 2000, ignoredError));
        std::string received;
        char buffer[1024];
        platform::IoResult io;
        for (;;) {
            io = platform::receiveBytes(c, buffer, sizeof buffer);
            if (io.status != IoStatus::Ok) break;
            received.append(buffer, io.count);
        }
        EXPECT_EQ(received.size(), answer.size());
        EXPECT_TRUE(received == answer) << "the answer arrived changed";
        EXPECT_EQ(io.status, IoStatus::Closed)
            << "no orderly end: status " << static_cast<int>(io.status) << ", " << io.error.number << " "
            << io.error.text;
        if (!readAfterTheClose) close(s);
        close(c);
    }
}

TEST_F(Sockets, ConnectToAPortWithNobodyListeningIsRefused) {
    // A port that was just free: bound, never listened on, released.
    Socket placeholder = open();
    SystemError error;
    ASSERT_TRUE(platform::bindSocket(placeholder, loopback(), error));
    const platform::Ipv4Endpoint nobody = loopback(native::localPort(placeholder));
    close(placeholder);

    // Bounded and unbounded connects alike.
    for (int timeoutMs : {2000, 0}) {
        SCOPED_TRACE(timeoutMs);
        Socket probe = open();
        SystemError refused;
        EXPECT_FALSE(platform::connectTo(probe, nobody, timeoutMs, refused));
        expectError(refused, ErrorKind::Refused, native::REFUSED);
    }
}

TEST_F(Sockets, ConnectGivesUpAtItsTimeLimit) {
    // A listener with a full queue drops further connection attempts, so a
    // connect to it waits until its limit.
    Socket full = open();
    SystemError error;
    ASSERT_TRUE(platform::bindSocket(full, loopback(), error));
    ASSERT_TRUE(platform::listenOn(full, 0, ignoredError));
    const platform::Ipv4Endpoint target = loopback(native::localPort(full));

    bool connected = true;
    for (int i = 0; i < 8 && connected; ++i) connected = platform::connectTo(open(), target, 300, error);
    EXPECT_FALSE(connected);
    expectError(error, ErrorKind::TimedOut, native::TIMED_OUT);
}

}  // namespace
