// The Server's loop driven by a scripted platform (the Loop fixture): the
// waits and what each returns, the connections pending, what each client
// sends; and what the server had done when the script ran out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fake/fake_platform.h"
#include "log/log.h"
#include "protocol/launcher_address.h"
#include "server/server.h"
#include "unit/log_test_support.h"

namespace zwl {

namespace looptest {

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
inline Chunk bytes(const std::string& data) {
    return {data, 0};
}
inline Chunk failure(int error) {
    return {"", error};
}
inline Chunk closed() {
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

}  // namespace looptest

}  // namespace zwl
