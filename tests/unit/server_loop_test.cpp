// The connection loop driven by a scripted platform: which sockets it waits
// on, what it accepts, reads, answers, sweeps and logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "log/log.h"
#include "protocol/launcher_address.h"
#include "server/launcher_version.h"
#include "server/server.h"
#include "server/server_thread.h"
#include "unit/log_test_support.h"

namespace {

using logtest::STAMP;
using logtest::TempLog;
using platform::Socket;
using platform::WatchedSocket;

const Socket LISTENER = 3;
const int RESET = 104;
const std::string REJECTION = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
const std::string STATUS_REQUEST = "GET /getAppStatus?request-id=1&callback=cb HTTP/1.1\r\n\r\n";
const std::string STATUS_BODY =
    "cb({\"request-id\":\"1\",\"secret-key\":\"\",\"request-type\": \"getAppStatus\","
    "\"response\":{\"result\":\"Success\",\"message\":\"NotRunning\"}})";

const std::string OK_ANSWER = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: " +
                              std::to_string(STATUS_BODY.size()) + "\r\n\r\n" + STATUS_BODY;

// One receive: data, or an error (data ignored), or the peer's close.
struct Chunk {
    std::string data;
    int error = 0;
};
Chunk bytes(const std::string& data) {
    return {data, 0};
}
Chunk failure(int error) {
    return {"", error};
}
Chunk closed() {
    return {"", 0};  // empty data: the peer's close
}

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        installScript();
        listen();
    }

    // The fake platform plays the script: the waits, the connections that
    // are pending, what each client sends.
    void installScript() {
        auto& fake = fake::state();
        fake.waitReadable = [this](WatchedSocket* sockets, std::size_t count, long timeout) {
            return wait(sockets, count, timeout);
        };
        fake.acceptConnection = [this](Socket listener) {
            EXPECT_EQ(listener, LISTENER);
            platform::Accepted accepted;
            if (pending.empty()) {
                accepted.status = platform::IoStatus::WouldBlock;
                return accepted;
            }
            accepted.socket = pending.front().first;
            accepted.peer.address = 0x7F000001u;
            accepted.peer.port = static_cast<std::uint16_t>(pending.front().second);
            pending.pop_front();
            return accepted;
        };
        fake.receiveBytes = [this](Socket s, char* buffer, std::size_t capacity) {
            ++receives[s];
            std::deque<Chunk>& queue = incoming[s];
            if (queue.empty()) return fake::wouldBlock();
            Chunk chunk = queue.front();
            if (chunk.error) {
                queue.pop_front();
                return fake::failed(chunk.error);
            }
            if (chunk.data.empty()) {
                queue.pop_front();
                return fake::peerClosed();
            }
            std::size_t n = std::min(capacity, chunk.data.size());
            chunk.data.copy(buffer, n);
            if (n == chunk.data.size())
                queue.pop_front();
            else
                queue.front().data.erase(0, n);
            return fake::transferred(n);
        };
    }

    // Starts a server on the listener LISTENER, and forgets what its start
    // logged (kept in startLog).
    void listen() {
        fake::state().nextSocket = LISTENER;
        std::variant<Server, StartFailure> created = Server::create(LAUNCHER_PORT, stop);
        ASSERT_TRUE(std::holds_alternative<Server>(created));
        server.emplace(std::move(std::get<Server>(created)));
        startLog = logtest::readFile(logFilePath());
        std::filesystem::remove(logFilePath());
    }

    // Each step of the script is one wait: it may move the clocks, and says
    // which sockets are ready. The wait after the last step fails, and the
    // server ends; what it had done by then is kept in atEnd.
    struct Step {
        long advance = 0;           // seconds that pass before the wait returns (both clocks)
        std::vector<Socket> ready;  // empty: the wait times out
        // None: the wait succeeds (or times out); else it fails with an error
        // of this kind (Interrupted: a signal cut it short).
        platform::ErrorKind failure = platform::ErrorKind::None;
        long jump = 0;  // seconds the calendar alone moves: set back or forward
    };
    struct AtEnd {
        bool reached = false;
        std::vector<Socket> closed;
        std::string log;
        int clients = 0;
    };
    platform::WaitResult wait(WatchedSocket* sockets, std::size_t count, long timeout) {
        std::vector<Socket> waitedOn;
        for (std::size_t i = 0; i < count; ++i) waitedOn.push_back(sockets[i].socket);
        masters.push_back(waitedOn);
        timeouts.push_back(timeout);
        platform::WaitResult result;
        if (next == script.size()) {
            // Every client is waited on: the set less the listener is the table.
            const int listening = count > 0 && sockets[0].socket == LISTENER ? 1 : 0;
            atEnd = {true, fake::state().closed, logtest::readFile(logFilePath()),
                     static_cast<int>(count) - listening};
            result.status = platform::WaitStatus::Failed;
            result.error = platform::SystemError{platform::ErrorKind::Other, 0, "end of the script"};
            return result;
        }
        const Step& step = script[next++];
        fake::state().now += step.advance + step.jump;
        fake::state().monotonicMs += step.advance * 1000;
        if (step.failure != platform::ErrorKind::None) {
            result.status = platform::WaitStatus::Failed;
            result.error = fake::error(step.failure, 9);
            return result;
        }
        if (step.ready.empty()) result.status = platform::WaitStatus::TimedOut;
        for (Socket s : step.ready) {
            bool found = false;
            for (std::size_t i = 0; i < count; ++i) {
                if (sockets[i].socket != s) continue;
                sockets[i].readable = true;
                found = true;
            }
            EXPECT_TRUE(found) << "socket " << s << " is not waited on";
        }
        return result;
    }

    // Serves until the script has run out: the failed wait that follows it
    // is the only thing the server logs after atEnd.
    void runScript() {
        EXPECT_EQ(server->run(stop), ServerEnd::Fatal);
        ASSERT_TRUE(atEnd.reached) << "the server ended before its script did";
        // Stamped with the calendar where the script left it.
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", std::gmtime(&fake::state().now));
        EXPECT_EQ(logtest::readFile(logFilePath()), atEnd.log +
                                                        "  xxx: Errore nel select:\n    end of the script\n" +
                                                        stamp + "<<<< Uscita forzata [esci()] >>>>\n");
    }

    // A fresh script, and a fresh server, for another case of a table.
    void startOver() {
        server.reset();  // its listener is closed: not part of the new case
        fake::state().closed.clear();
        installScript();
        listen();
        next = 0;
        atEnd = AtEnd{};
        masters.clear();
        timeouts.clear();
        pending.clear();
        incoming.clear();
    }

    // The first accept fails with the error; later ones take what is pending.
    void failFirstAccept(platform::ErrorKind kind, int number) {
        fake::state().acceptConnection = [this, inner = fake::state().acceptConnection, kind,
                                          number](Socket l) {
            if (++acceptCalls == 1) {
                platform::Accepted refused;
                refused.status = platform::IoStatus::Failed;
                refused.error = fake::error(kind, number);
                return refused;
            }
            return inner(l);
        };
    }

    // What the fake platform recorded and the log of the case before.
    void forgetTheLastCase() {
        fake::state().sent.clear();
        fake::state().closed.clear();
        fake::state().sendingShut.clear();
        fake::state().ownerLookups.clear();
        fake::state().ownerLookupEnds.clear();
        std::filesystem::remove(logFilePath());
    }

    // A connection from 127.0.0.1:port that the next accept takes.
    void connection(Socket s, int port) { pending.push_back({s, port}); }
    Step acceptStep(long advance = 0) { return {advance, {LISTENER}}; }

    TempLog log;  // first: resets the fake platform
    // Not opened: the stop's wake-up stays out of the waits, unless a case
    // opens it.
    platform::StopChannel stop;
    std::optional<Server> server;
    std::string startLog;  // what the server's start logged
    std::vector<Step> script;
    std::size_t next = 0;
    AtEnd atEnd;
    std::vector<std::vector<Socket>> masters;  // the set given to each wait
    std::vector<long> timeouts;
    std::deque<std::pair<Socket, int>> pending;
    std::map<Socket, std::deque<Chunk>> incoming;
    std::map<Socket, int> receives;
    int acceptCalls = 0;
};

TEST_F(Loop, EachWaitTakesTheListenerFirstThenTheClientsInSlotOrder) {
    for (int i = 0; i < 4; ++i) connection(200 + i, 50000 + i);
    incoming[201] = {bytes(STATUS_REQUEST)};
    // Four connections are pending at once: one is taken per pass.
    script = {acceptStep(), acceptStep(), acceptStep(), acceptStep(), {0, {201}}};
    runScript();

    EXPECT_EQ(masters, (std::vector<std::vector<Socket>>{{LISTENER},
                                                         {LISTENER, 200},
                                                         {LISTENER, 200, 201},
                                                         {LISTENER, 200, 201, 202},
                                                         {LISTENER, 200, 201, 202, 203},
                                                         {LISTENER, 200, 202, 203}}));
    // Nothing falls due without a client; with silent clients the wait
    // lasts until the sweep that may close them.
    EXPECT_EQ(timeouts[0], 1200 * 1000);
    for (std::size_t i = 1; i < timeouts.size(); ++i) EXPECT_EQ(timeouts[i], 20001) << i;
    EXPECT_EQ(fake::state().sent[201], OK_ANSWER);
    EXPECT_EQ(atEnd.closed, std::vector<Socket>{201});
    EXPECT_EQ(atEnd.clients, 3);
    EXPECT_EQ(atEnd.log, std::string(STAMP) + "Conn. 127.0.0.1:50000\n" + STAMP + "Conn. 127.0.0.1:50001\n" +
                             STAMP + "Conn. 127.0.0.1:50002\n" + STAMP + "Conn. 127.0.0.1:50003\n" + STAMP +
                             "response: " + STATUS_BODY + "\n\n" + "    Disc. 127.0.0.1:50001\n\n");
}

TEST_F(Loop, AcceptedClientIsNotReadInItsOwnPass) {
    connection(200, 50000);
    incoming[200] = {bytes("ciao")};
    script = {acceptStep()};
    runScript();
    EXPECT_EQ(receives[200], 0);
    EXPECT_EQ(atEnd.clients, 1);
}

TEST_F(Loop, FailedAcceptIsLoggedAndTheLoopGoesOn) {
    connection(200, 50000);
    script = {acceptStep(), acceptStep()};  // the second finds nothing pending
    failFirstAccept(platform::ErrorKind::Other, 103);
    runScript();
    EXPECT_EQ(atEnd.log, std::string(STAMP) + "xxx- Errore nell'accept. fake error 103 - errno: 103\n\n" +
                             STAMP + "Conn. 127.0.0.1:50000\n");
    EXPECT_EQ(atEnd.clients, 1);
}

TEST_F(Loop, AcceptWithoutDescriptorsRestsTheListenerInsteadOfSpinning) {
    connection(200, 50000);
    failFirstAccept(platform::ErrorKind::NoDescriptors, 24);
    fake::state().waitReadable = [this](WatchedSocket* sockets, std::size_t count, long timeout) {
        fake::state().monotonicMs += 60;  // each wait takes 60 ms
        return wait(sockets, count, timeout);
    };
    // The listener stays readable while the connection waits.
    script = {acceptStep(), {0, {}}, {0, {}}, acceptStep()};
    runScript();

    ASSERT_GE(masters.size(), 4u);
    EXPECT_EQ(masters[1], std::vector<Socket>{}) << "the listener rests after the failure";
    EXPECT_EQ(timeouts[1], 100);
    EXPECT_EQ(timeouts[2], 40) << "only what is left of the pause";
    EXPECT_EQ(masters[3], std::vector<Socket>{LISTENER}) << "and is back after 100 ms";
    EXPECT_EQ(acceptCalls, 2);
    EXPECT_EQ(atEnd.clients, 1);
}

TEST_F(Loop, FullTableGivesTheSlotOfTheLongestWaitingClientToTheNewcomer) {
    // 63 clients that never send a whole request (the first a second before
    // the others), then a page.
    for (int i = 0; i < 64; ++i) {
        connection(200 + i, 40000 + i);
        script.push_back(acceptStep(i == 1 ? 1 : 0));
    }
    incoming[202] = {bytes("GET /getApp")};  // incomplete, but not the oldest
    script.insert(script.begin() + 63, {0, {202}});
    runScript();

    EXPECT_EQ(atEnd.clients, 63);
    EXPECT_EQ(atEnd.closed, std::vector<Socket>{200}) << "the oldest waiting client gives way";
    ASSERT_EQ(masters.back().size(), 64u);
    EXPECT_EQ(masters.back()[1], 263) << "the newcomer in its slot, the first";
    const std::string& contents = atEnd.log;
    EXPECT_NE(
        contents.find("Conn. 127.0.0.1:40062\n    Disconnect Forced 127.0.0.1:40000\n\n[2012-06-01 07:05:08] "
                      "Conn. 127.0.0.1:40063\n"),
        std::string::npos)
        << contents.substr(contents.size() > 600 ? contents.size() - 600 : 0);
    EXPECT_EQ(contents.find("non accettata"), std::string::npos);
}

TEST_F(Loop, TheLongestWaitingClientIsTheEarliestAcceptedNotTheLowestSlot) {
    // 200 is answered and frees slot 0, which the later 202 takes; all in the
    // same clock second. With the table full, 201 (slot 1) is the one to go.
    connection(200, 40000);
    connection(201, 40001);
    incoming[200] = {bytes(STATUS_REQUEST)};
    script = {acceptStep(), acceptStep(), {0, {200}}};
    for (int i = 2; i < 65; ++i) {
        connection(200 + i, 40000 + i);
        script.push_back(acceptStep());
    }
    runScript();

    EXPECT_EQ(atEnd.closed, (std::vector<Socket>{200, 201}));
    ASSERT_EQ(masters.back().size(), 64u);
    EXPECT_EQ(masters.back()[1], 202) << "slot 0";
    EXPECT_EQ(masters.back()[2], 264) << "slot 1";
    EXPECT_NE(atEnd.log.find("    Disconnect Forced 127.0.0.1:40001\n"), std::string::npos);
}

struct SplitCase {
    const char* name;
    std::vector<std::deque<Chunk>> passes;  // what each readable pass finds
    std::string sent;
    std::string handled;  // the text the handler logged as refused, if any
};

TEST_F(Loop, RequestInPiecesIsHandledWhenItsHeadEnds) {
    const std::string head = "GET /getAppStatus?request-id=1&callback=cb";
    const std::string rest = " HTTP/1.1\r\nHost: 127.0.0.1:5560\r\n\r\n";
    const std::vector<SplitCase> cases = {
        {"split in the request line", {{bytes(head)}, {bytes(rest)}}, OK_ANSWER, ""},
        {"one byte at a time at the start",
         {{bytes("G")}, {bytes("E")}, {bytes(head.substr(2) + rest)}},
         OK_ANSWER,
         ""},
        {"the blank line split across reads",
         {{bytes(head + " HTTP/1.1\r\n\r")}, {bytes("\n")}},
         OK_ANSWER,
         ""},
        {"a NUL in a header does not hide the head's end",
         {{bytes(head + " HTTP/1.1\r\nX: a" + std::string("\0", 1) + "b\r\n\r\n")}},
         OK_ANSWER,
         ""},
        {"the client closes after half a request: it is handled",
         {{bytes(head)}, {closed()}},
         "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: " +
             std::to_string(STATUS_BODY.size()) + "\r\n\r\n" + STATUS_BODY,
         ""},
        {"text that cannot begin a request is handled at once", {{bytes("ciao")}}, REJECTION, "ciao"},
        {"nor can one with another method",
         {{bytes("PUT /getAppStatus?callback=cb")}},
         REJECTION,
         "PUT /getAppStatus?callback=cb"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempLog fresh;
        startOver();
        connection(200, 50000);
        script = {acceptStep()};
        std::size_t pass = 0;
        for (std::size_t i = 0; i < c.passes.size(); ++i) script.push_back({0, {200}});
        fake::state().waitReadable = [this, &c, &pass](WatchedSocket* sockets, std::size_t count,
                                                       long timeout) {
            if (next >= 1 && pass < c.passes.size()) incoming[200] = c.passes[pass++];
            return wait(sockets, count, timeout);
        };
        runScript();

        EXPECT_EQ(fake::state().sent[200], c.sent);
        EXPECT_EQ(atEnd.closed, std::vector<Socket>{200});
        if (c.passes.size() > 1 && c.sent == OK_ANSWER) {
            EXPECT_EQ(timeouts[2], 3001) << "waited on until its limit, not every second";
        }
        if (!c.handled.empty()) {
            EXPECT_NE(atEnd.log.find("  " + c.handled + "\n"), std::string::npos);
        }
    }
}

TEST_F(Loop, TricklingRequestIsClosedUnansweredAfterThreeSeconds) {
    connection(200, 50000);
    const std::string head = "GET /getAppStatus?request-id=1&callback=cb HTTP/1.1\r\nX: ";
    incoming[200] = {bytes(head)};
    script = {acceptStep(), {0, {200}}, {1, {}}, {1, {}}, {1, {}}, {1, {}}, {1, {}}};
    std::vector<std::vector<Socket>> closedAfter;
    fake::state().waitReadable = [this, &closedAfter](WatchedSocket* sockets, std::size_t count,
                                                      long timeout) {
        closedAfter.push_back(fake::state().closed);
        return wait(sockets, count, timeout);
    };
    runScript();

    // Accepted at +0; the checks at +1, +2 and +3 leave it, +4 closes it.
    EXPECT_EQ(closedAfter[5], std::vector<Socket>{});
    EXPECT_EQ(closedAfter[6], std::vector<Socket>{200});
    EXPECT_EQ(fake::state().sent[200], "");
    // Each wait lasts until the limit falls due, 3 s after the accept.
    EXPECT_EQ(std::vector<long>(timeouts.begin() + 2, timeouts.begin() + 6),
              (std::vector<long>{3001, 2001, 1001, 1}));
    EXPECT_EQ(timeouts.back(), 1200 * 1000) << "back to the long wait once nothing is incomplete";
    EXPECT_NE(atEnd.log.find("    Disconnect Forced 127.0.0.1:50000\n"), std::string::npos);
}

TEST_F(Loop, RequestTricklingInEverySecondIsStillClosedAfterThreeSeconds) {
    connection(200, 50000);
    script = {acceptStep()};
    for (int i = 0; i < 4; ++i) script.push_back({1, {200}});
    fake::state().waitReadable = [this](WatchedSocket* sockets, std::size_t count, long timeout) {
        if (next >= 1) incoming[200] = {bytes(next == 1 ? "GET /getAppStatus?request-id=1" : "x")};
        return wait(sockets, count, timeout);
    };
    runScript();

    EXPECT_EQ(fake::state().sent[200], "");
    EXPECT_EQ(atEnd.closed, std::vector<Socket>{200});
    EXPECT_EQ(receives[200], 4) << "read at +1 to +4; at +4 it is more than 3 s old";
    EXPECT_NE(atEnd.log.find("    Disconnect Forced 127.0.0.1:50000\n"), std::string::npos);
}

TEST_F(Loop, BoundCountsEveryReadOfTheConnection) {
    connection(200, 50000);
    script = {acceptStep()};
    // 1000 bytes a pass, never a blank line: the 66th pass reaches 64 KiB.
    const std::string piece = "GET /" + std::string(995, 'a');
    for (int i = 0; i < 66; ++i) script.push_back({0, {200}});
    fake::state().waitReadable = [this, &piece](WatchedSocket* sockets, std::size_t count, long timeout) {
        if (next >= 1) incoming[200] = {bytes(piece)};
        return wait(sockets, count, timeout);
    };
    runScript();

    EXPECT_EQ(fake::state().sent[200], REJECTION);
    EXPECT_EQ(atEnd.closed, std::vector<Socket>{200});
    EXPECT_EQ(receives[200], 66);
    EXPECT_NE(atEnd.log.find("too long (65536 bytes or more)"), std::string::npos);
}

struct ReadCase {
    const char* name;
    std::deque<Chunk> chunks;
    std::string sent;  // what the client receives
    std::string log;   // after the "Conn." line
};

TEST_F(Loop, OutcomesOfARead) {
    const std::string big(3000 - STATUS_REQUEST.size(), 'a');
    const std::string answered =
        std::string(STAMP) + "response: " + STATUS_BODY + "\n\n    Disc. 127.0.0.1:50000\n\n";
    std::string exact2048 = STATUS_REQUEST + std::string(2048 - STATUS_REQUEST.size(), 'b');
    const std::vector<ReadCase> cases = {
        {"one byte",
         {bytes("x")},
         REJECTION,
         "  [HTTPServer::handleRequest] not HTTP request or valid command:\n  x\n" + std::string(STAMP) +
             "response: \n\n    Disc. 127.0.0.1:50000\n\n"},
        {"3000 bytes at once", {bytes(STATUS_REQUEST + big)}, OK_ANSWER, answered},
        {"exactly 2048 then nothing pending", {bytes(exact2048)}, OK_ANSWER, answered},
        {"exactly 2048 then the client's close", {bytes(exact2048), closed()}, OK_ANSWER, answered},
        {"close without a request", {closed()}, "", "    Client 127.0.0.1:50000 auto-disconnected\n\n"},
        {"reset", {failure(RESET)}, "", "    General error on reading 127.0.0.1:50000\n\n"},
        {"reset after a full chunk",
         {bytes(exact2048), failure(RESET)},
         "",
         "    General error on reading 127.0.0.1:50000\n\n"},
        {"readable but nothing there", {}, "", "    General error on reading 127.0.0.1:50000\n\n"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempLog fresh;
        startOver();
        connection(200, 50000);
        incoming[200] = c.chunks;
        script = {acceptStep(), {0, {200}}};
        runScript();

        EXPECT_EQ(fake::state().sent[200], c.sent);
        EXPECT_EQ(atEnd.closed, std::vector<Socket>{200});
        EXPECT_EQ(atEnd.clients, 0);
        EXPECT_EQ(atEnd.log, std::string(STAMP) + "Conn. 127.0.0.1:50000\n" + c.log);
    }
}

TEST_F(Loop, OversizedRequestIsCutRejectedAndClosed) {
    std::string huge = STATUS_REQUEST + std::string(100000, 'z');
    connection(200, 50000);
    incoming[200] = {bytes(huge)};
    script = {acceptStep(), {0, {200}}};
    runScript();

    EXPECT_EQ(receives[200], 32) << "reading stops at 64 KiB";
    EXPECT_EQ(fake::state().sent[200], REJECTION);
    EXPECT_EQ(atEnd.closed, std::vector<Socket>{200});
    const std::string& contents = atEnd.log;
    const std::string head =
        std::string(STAMP) + "Conn. 127.0.0.1:50000\n" +
        "  xxx: request from 127.0.0.1:50000 too long (65536 bytes or more):\n  GET /getAppStatus";
    EXPECT_EQ(contents.compare(0, head.size(), head), 0) << contents.substr(0, 300);
    const std::string tail = std::string(STAMP) + "response: \n\n    Disc. 127.0.0.1:50000\n\n";
    ASSERT_GE(contents.size(), tail.size());
    EXPECT_EQ(contents.substr(contents.size() - tail.size()), tail);
    EXPECT_LT(contents.size(), 2000u + head.size() + tail.size()) << "the echoed text is one cut line";
}

TEST_F(Loop, RequestJustBelowTheBoundIsHandled) {
    std::string request = STATUS_REQUEST + std::string(65535 - STATUS_REQUEST.size(), 'z');
    connection(200, 50000);
    incoming[200] = {bytes(request)};
    script = {acceptStep(), {0, {200}}};
    runScript();
    EXPECT_EQ(fake::state().sent[200], OK_ANSWER);
}

TEST_F(Loop, SweepComesAfterMoreThanTwentySecondsAndClosesClientsIdleMoreThanThree) {
    // Clients taken at start+0, +17 and +18; passes at +20 (no sweep yet),
    // +21 (sweep: ages 21, 4 and 3), +30 (no sweep: 9 s after the last one)
    // and +42 (sweep).
    connection(200, 50000);
    connection(201, 50001);
    connection(202, 50002);
    connection(203, 50003);
    script = {
        acceptStep(0),   // 200 at +0
        acceptStep(17),  // 201 at +17
        acceptStep(1),   // 202 at +18
        {2, {}},         // +20: time-out, not yet a sweep
        {1, {}},         // +21: sweep
        acceptStep(1),   // 203 at +22
        {8, {}},         // +30
        {12, {}},        // +42: sweep
    };
    std::vector<std::vector<Socket>> closedAfter;
    fake::state().waitReadable = [this, &closedAfter](WatchedSocket* sockets, std::size_t count,
                                                      long timeout) {
        closedAfter.push_back(fake::state().closed);
        return wait(sockets, count, timeout);
    };
    runScript();

    // closedAfter[i] is what had been closed before wait i.
    EXPECT_EQ(closedAfter[4], std::vector<Socket>{}) << "no sweep at +20";
    EXPECT_EQ(closedAfter[5], (std::vector<Socket>{200, 201})) << "sweep at +21 keeps the 3-second client";
    EXPECT_EQ(closedAfter[7], (std::vector<Socket>{200, 201})) << "no sweep 9 s after the last";
    // 203 took slot 0 again, and the sweep goes in slot order.
    EXPECT_EQ(atEnd.closed, (std::vector<Socket>{200, 201, 203, 202}));
    EXPECT_NE(
        atEnd.log.find("    Disconnect Forced 127.0.0.1:50000\n\n    Disconnect Forced 127.0.0.1:50001\n\n"),
        std::string::npos)
        << atEnd.log;
    EXPECT_EQ(atEnd.clients, 0);
}

TEST_F(Loop, CalendarJumpsMoveNeitherTheSweepNorTheIncompleteRequestLimit) {
    // 200 stays silent, 201 sends half a request; then one wait takes
    // `seconds` while the calendar is also set back or forward an hour.
    struct Case {
        const char* name;
        long jump;
        long seconds;
        bool idleClosed;        // swept: a sweep pass came
        bool incompleteClosed;  // past the 3 s limit
    };
    const std::vector<Case> cases = {
        {"set back an hour, 4 s later", -3600, 4, false, true},
        {"set back an hour, 21 s later", -3600, 21, true, true},
        {"set forward an hour, 1 s later", 3600, 1, false, false},
        {"set forward an hour, 4 s later", 3600, 4, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempLog fresh;
        startOver();
        connection(200, 50000);
        connection(201, 50001);
        incoming[201] = {bytes("GET /getAppStatus?request-id=1")};
        script = {
            acceptStep(), acceptStep(), {0, {201}}, {c.seconds, {}, platform::ErrorKind::None, c.jump}};
        runScript();

        std::vector<Socket> expected;
        if (c.idleClosed) expected.push_back(200);
        if (c.incompleteClosed) expected.push_back(201);
        EXPECT_EQ(atEnd.closed, expected);
    }
}

TEST_F(Loop, QuitWordIsAnsweredThenTheSocketClosedThenTheServerEnds) {
    // Whether the rejection was on each socket when it was closed.
    std::vector<std::string> closes;
    fake::state().closeSocket = [&closes](Socket s) {
        closes.push_back(std::to_string(s) +
                         (fake::state().sent[s] == REJECTION ? " after the rejection" : ""));
    };
    connection(200, 50000);
    incoming[200] = {bytes("_Wr8p_")};
    script = {acceptStep(), {0, {200}}};
    EXPECT_EQ(server->run(stop), ServerEnd::QuitWord);
    EXPECT_EQ(next, script.size()) << "no wait after the quit word";
    EXPECT_EQ(closes, (std::vector<std::string>{"200 after the rejection", std::to_string(LISTENER)}));
    EXPECT_EQ(log.contents(), std::string(STAMP) + "Conn. 127.0.0.1:50000\n" +
                                  "  [HTTPServer::handleRequest] quit received!\n" + STAMP +
                                  "response: \n\n");
}

TEST_F(Loop, AfterTheQuitWordNoOtherClientIsServed) {
    // Both are readable in the same pass; the one before the quit word in
    // slot order is served, the one after it is not even read.
    connection(200, 50000);
    connection(201, 50001);
    connection(202, 50002);
    incoming[200] = {bytes(STATUS_REQUEST)};
    incoming[201] = {bytes("_Wr8p_")};
    incoming[202] = {bytes(STATUS_REQUEST)};
    script = {acceptStep(), acceptStep(), acceptStep(), {0, {200, 201, 202}}};
    EXPECT_EQ(server->run(stop), ServerEnd::QuitWord);

    EXPECT_EQ(fake::state().sent[200], OK_ANSWER);
    EXPECT_EQ(fake::state().sent[201], REJECTION);
    EXPECT_EQ(receives[202], 0);
    EXPECT_EQ(fake::state().sent.count(202), 0u);
    // The server's own end closes the unserved client, then the listener.
    EXPECT_EQ(fake::state().closed, (std::vector<Socket>{200, 201, 202, LISTENER}));
    const std::string contents = log.contents();
    const std::string last =
        "  [HTTPServer::handleRequest] quit received!\n" + std::string(STAMP) + "response: \n\n";
    ASSERT_GE(contents.size(), last.size());
    EXPECT_EQ(contents.substr(contents.size() - last.size()), last) << "nothing after the quit word's answer";
}

TEST_F(Loop, AnswerIsSentOnceEvenWhenTheClientTakesOnlyPartOfIt) {
    int sends = 0;
    fake::state().sendBytes = [&sends](Socket, const char*, std::size_t) {
        ++sends;
        return fake::transferred(10);
    };
    connection(200, 50000);
    incoming[200] = {bytes(STATUS_REQUEST)};
    script = {acceptStep(), {0, {200}}};
    runScript();
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(atEnd.closed, std::vector<Socket>{200});
}

TEST_F(Loop, NulByteEndsWhatIsTakenFromItsChunk) {
    const std::string request = "GET /getAppStatus?callback=cb";
    connection(200, 50000);
    incoming[200] = {bytes(request + std::string("\0", 1) + "&request-id=1&evil HTTP/1.1\r\n\r\n")};
    script = {acceptStep(), {0, {200}}};
    runScript();
    // What follows the NUL is not part of the request: the request id
    // never reached the handler, so the text is refused.
    EXPECT_EQ(fake::state().sent[200], REJECTION);
    EXPECT_NE(atEnd.log.find("  " + request + "\n"), std::string::npos) << atEnd.log;
    EXPECT_EQ(atEnd.log.find("evil"), std::string::npos);
}

TEST_F(Loop, InterruptedWaitIsWaitedAgain) {
    const Step interrupted{0, {}, platform::ErrorKind::Interrupted};
    script = {interrupted, interrupted, {0, {}}};
    runScript();
    EXPECT_EQ(masters.size(), 4u);
    EXPECT_EQ(atEnd.log, "");
}

TEST_F(Loop, FailedWaitEndsTheServerThenItsClientsAreClosed) {
    connection(200, 50000);
    script = {acceptStep(), {0, {}, platform::ErrorKind::Other}};
    fake::state().closeSocket = [](Socket s) { writeLog("closed " + std::to_string(s), 2); };
    EXPECT_EQ(server->run(stop), ServerEnd::Fatal);
    EXPECT_EQ(log.contents(), std::string(STAMP) + "Conn. 127.0.0.1:50000\n" +
                                  "  xxx: Errore nel select:\n    fake error 9\n    closed 3\n" + STAMP +
                                  "<<<< Uscita forzata [esci()] >>>>\n    closed 200\n");
}

// --- a stop request -------------------------------------------------------

const Socket WAKEUP = 90;  // the fake's stop wake-up

TEST_F(Loop, StopAskedWhileARequestIsAnsweredEndsTheServerAfterThatAnswer) {
    platform::SystemError error;
    ASSERT_TRUE(stop.open(error));
    connection(200, 50000);
    connection(201, 50001);
    incoming[200] = {bytes(STATUS_REQUEST)};
    incoming[201] = {bytes(STATUS_REQUEST)};
    // The stop comes from the main thread while the answer to 200 goes out.
    fake::state().sendBytes = [this](Socket s, const char* data, std::size_t length) {
        fake::state().sent[s].append(data, length);
        if (s == 200) stop.request();
        return fake::transferred(length);
    };
    script = {acceptStep(), acceptStep(), {0, {200, 201}}};
    EXPECT_EQ(server->run(stop), ServerEnd::StopRequest);

    EXPECT_EQ(next, script.size()) << "no wait after the stop";
    EXPECT_EQ(masters.back(), (std::vector<Socket>{LISTENER, 200, 201, WAKEUP}))
        << "the wake-up is waited on";
    EXPECT_EQ(fake::state().sent[200], OK_ANSWER) << "the request in hand is answered whole";
    EXPECT_EQ(receives[201], 0) << "no request after the stop is read";
    EXPECT_EQ(fake::state().closed, (std::vector<Socket>{200, 201, LISTENER}));
    EXPECT_EQ(log.contents(), std::string(STAMP) + "Conn. 127.0.0.1:50000\n" + STAMP +
                                  "Conn. 127.0.0.1:50001\n" + STAMP + "response: " + STATUS_BODY + "\n\n" +
                                  "    Disc. 127.0.0.1:50000\n\n");
}

TEST_F(Loop, StopWakesTheWaitOfAFullTable) {
    platform::SystemError error;
    ASSERT_TRUE(stop.open(error));
    // 63 silent clients: with the listener and the wake-up, 65 to wait on.
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        connection(200 + i, 40000 + i);
        script.push_back(acceptStep());
    }
    connection(300, 50000);  // pending, never accepted: the stop comes first
    fake::state().waitReadable = [this](WatchedSocket* sockets, std::size_t count, long timeout) {
        if (next == static_cast<std::size_t>(MAX_CLIENTS)) stop.request();
        return wait(sockets, count, timeout);
    };
    script.push_back({0, {LISTENER, WAKEUP}});
    EXPECT_EQ(server->run(stop), ServerEnd::StopRequest);

    ASSERT_EQ(masters.size(), static_cast<std::size_t>(MAX_CLIENTS) + 1);
    EXPECT_EQ(masters.back().size(), platform::MAX_WAITED_SOCKETS);
    EXPECT_EQ(masters.back().back(), WAKEUP);
    EXPECT_EQ(pending.size(), 1u) << "no accept after the stop";
    EXPECT_EQ(fake::state().closed.size(), static_cast<std::size_t>(MAX_CLIENTS) + 1)
        << "every client, then the listener";
    EXPECT_EQ(fake::state().closed.back(), LISTENER);
}

// --- only the launcher's own user ---------------------------------------------

const std::string FORBIDDEN = "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n";

platform::PeerOwner ownedBy(platform::PeerOwnerStatus status, std::uint32_t peerUid,
                            const char* reason = "") {
    platform::PeerOwner owner;
    owner.status = status;
    owner.peerUid = peerUid;
    owner.ownUid = 1000;
    owner.error = platform::failureWithoutNumber(reason);
    return owner;
}

TEST_F(Loop, ConnectionOfAnotherUserOrOfAPeerGoneIsRefusedUnreadAndTakesNoSlot) {
    struct Case {
        platform::PeerOwner owner;
        std::string line;
    };
    const std::vector<Case> cases = {
        {ownedBy(platform::PeerOwnerStatus::OtherUser, 1001),
         "  xxx: connection from 127.0.0.1:50001 refused: uid 1001, not the launcher's uid 1000\n"},
        {ownedBy(platform::PeerOwnerStatus::Gone, 0, "peer gone: closed before the accept"),
         "  xxx: connection from 127.0.0.1:50001 refused: uid unknown (peer gone: closed before the accept), "
         "not the launcher's uid 1000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        startOver();
        forgetTheLastCase();
        std::vector<std::string> events;
        fake::state().lookUpPeerOwner = [&](Socket s) {
            return s == 201 ? c.owner : ownedBy(platform::PeerOwnerStatus::SameUser, 1000);
        };
        // What reached the socket when it was closed, and whether its
        // sending side was shut first; until the end of the script.
        fake::state().closeSocket = [this, &events](Socket s) {
            if (atEnd.reached) return;
            events.push_back(
                std::to_string(s) + " closed after \"" + fake::state().sent[s] + "\"" +
                (fake::state().sendingShut == std::vector<Socket>{s} ? " and its end of data" : ""));
        };
        // One client waits for the rest of its request, then the other
        // user's client comes, with the quit word already sent.
        connection(200, 50000);
        incoming[200] = {bytes("GET /getAppStatus")};
        connection(201, 50001);
        incoming[201] = {bytes("_Wr8p_")};
        script = {acceptStep(), {0, {200}}, acceptStep(), {0, {}}};
        runScript();

        EXPECT_EQ(events,
                  std::vector<std::string>{"201 closed after \"" + FORBIDDEN + "\" and its end of data"});
        EXPECT_EQ(receives[201], 0) << "nothing it sent is read";
        EXPECT_EQ(fake::state().ownerLookups, (std::vector<Socket>{200, 201}));
        EXPECT_EQ(atEnd.clients, 1);
        EXPECT_EQ(masters.back(), (std::vector<Socket>{LISTENER, 200}));
        EXPECT_EQ(atEnd.log, std::string(STAMP) + "Conn. 127.0.0.1:50000\n" + c.line);
    }
}

TEST_F(Loop, FullTableGivesNoSlotToAnotherUsersConnection) {
    fake::state().lookUpPeerOwner = [](Socket s) {
        return ownedBy(s == 263 ? platform::PeerOwnerStatus::OtherUser : platform::PeerOwnerStatus::SameUser,
                       s == 263 ? 1001 : 1000);
    };
    for (int i = 0; i < 64; ++i) {
        connection(200 + i, 40000 + i);
        script.push_back(acceptStep());
    }
    runScript();
    EXPECT_EQ(atEnd.clients, 63);
    EXPECT_EQ(atEnd.closed, std::vector<Socket>{263}) << "no waiting client gives way to it";
    EXPECT_EQ(fake::state().sent[263], FORBIDDEN);
}

TEST_F(Loop, OwnerLookupThatCannotBeMadeServesAndSaysWhyOnce) {
    fake::state().lookUpPeerOwner = [](Socket) {
        return ownedBy(platform::PeerOwnerStatus::Unavailable, 0, "netlink reply: fake error 11");
    };
    connection(200, 50000);
    connection(201, 50001);
    incoming[200] = {bytes(STATUS_REQUEST)};
    incoming[201] = {bytes(STATUS_REQUEST)};
    script = {acceptStep(), {0, {200}}, acceptStep(), {0, {201}}};
    runScript();

    EXPECT_EQ(fake::state().sent[200], OK_ANSWER);
    EXPECT_EQ(fake::state().sent[201], OK_ANSWER);
    EXPECT_EQ(fake::state().ownerLookups, (std::vector<Socket>{200, 201}))
        << "each connection is asked about";
    const std::string why =
        "  xxx: peer owner check unavailable, every local user is served: netlink reply: fake error 11\n";
    const std::string& contents = atEnd.log;
    EXPECT_EQ(contents.find(why), contents.rfind(why)) << contents;
    EXPECT_EQ(contents.find(why + STAMP + "Conn. 127.0.0.1:50000\n"), 0u) << contents;
}

TEST_F(Loop, OwnerCheckWithoutALookupServesEveryoneUnasked) {
    struct Case {
        platform::OwnerLookupOpening opening;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {{platform::OwnerLookupStart::Unavailable, platform::failureWithoutNumber("netlink socket: fake error 13")},
         "  xxx: peer owner check unavailable, every local user is served: netlink socket: fake error 13\n"},
        // A platform that has never had the check says nothing about it.
        {{platform::OwnerLookupStart::NotOffered, platform::failureWithoutNumber("not offered")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opening.error.text);
        forgetTheLastCase();
        fake::state().openPeerOwnerLookup = [&c] { return c.opening; };
        startOver();  // the check is opened as the server starts
        fake::state().lookUpPeerOwner = [](Socket) {
            return ownedBy(platform::PeerOwnerStatus::OtherUser, 1001);
        };
        connection(200, 50000);
        incoming[200] = {bytes(STATUS_REQUEST)};
        script = {acceptStep(), {0, {200}}};
        runScript();

        EXPECT_EQ(fake::state().sent[200], OK_ANSWER);
        EXPECT_TRUE(fake::state().ownerLookups.empty());
        const std::string listening = "  Server listening on port: 5560\n\n";
        EXPECT_EQ(startLog.substr(0, listening.size() + c.lines.size() + std::strlen(STAMP)),
                  listening + c.lines + STAMP)
            << startLog;
    }
}

TEST_F(Loop, OwnerLookupIsHandedTheListenersAddress) {
    // The connection's own end: with any other address the system finds no
    // socket, and the check would be off for every connection.
    fake::state().lookUpPeerOwner = [](Socket) {
        return ownedBy(platform::PeerOwnerStatus::OtherUser, 1001);
    };
    connection(200, 50000);
    incoming[200] = {bytes(STATUS_REQUEST)};
    script = {acceptStep()};
    runScript();

    ASSERT_EQ(fake::state().ownerLookupEnds.size(), 1u);
    EXPECT_EQ(fake::state().ownerLookupEnds[0].address, platform::LOOPBACK_ADDRESS);
    EXPECT_EQ(fake::state().ownerLookupEnds[0].port, LAUNCHER_PORT);
    EXPECT_EQ(fake::state().sent[200], FORBIDDEN);
    EXPECT_EQ(receives[200], 0);
}

const std::string BANNER = std::string(STAMP) + "-----------------------------------------------------\n" +
                           STAMP + "zanfiroWebLauncher versione " ZWL_VERSION ", " ZWL_VERSION_DATE "\n";

TEST(ServerThread, SocketLibraryThatDoesNotStartEndsTheServerAtOnce) {
    TempLog log;
    platform::StopChannel stop;
    fake::state().libraryStart = platform::LibraryStart::Unavailable;
    // No wait is scripted: the fake would end the test program on one.
    EXPECT_EQ(runServer(stop), ServerEnd::Fatal);
    EXPECT_EQ(log.contents(),
              BANNER + "  Nessuna DLL WinSock\n" + STAMP + "<<<< Uscita forzata [esci()] >>>>\n");
}

TEST(ServerThread, HowTheServerEndedGivesTheExitCode) {
    // After the quit word: 0.
    {
        TempLog log;
        platform::StopChannel stop;
        auto& fake = fake::state();
        int waits = 0;
        fake.waitReadable = [&waits](WatchedSocket* sockets, std::size_t count, long) {
            // The listener, then the client after it.
            const std::size_t ready = waits++ == 0 ? 0 : 1;
            if (ready < count) sockets[ready].readable = true;
            return platform::WaitResult{};
        };
        fake.acceptConnection = [](Socket) {
            platform::Accepted accepted;
            accepted.socket = 200;
            accepted.peer.address = platform::LOOPBACK_ADDRESS;
            accepted.peer.port = 50000;
            return accepted;
        };
        fake.receiveBytes = [](Socket, char* buffer, std::size_t) {
            std::memcpy(buffer, "_Wr8p_", 6);
            return fake::transferred(6);
        };
        const ServerEnd end = runServer(stop);
        EXPECT_EQ(end, ServerEnd::QuitWord);
        EXPECT_EQ(exitCodeOf(end), 0);
        const std::string contents = log.contents();
        EXPECT_NE(contents.find("  [HTTPServer::handleRequest] quit received!\n"), std::string::npos)
            << contents;
    }
    // After a fault: 1; after a stop request: 0 (the request's own code
    // counts, see the launcher's tests).
    EXPECT_EQ(exitCodeOf(ServerEnd::Fatal), 1);
    EXPECT_EQ(exitCodeOf(ServerEnd::StopRequest), 0);
}

}  // namespace
