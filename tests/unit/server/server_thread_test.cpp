// The server thread: the log's banner, the server, and the exit code of
// how it ended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake/fake_platform.h"
#include "server/launcher_version.h"
#include "server/server_thread.h"
#include "unit/log_test_support.h"

namespace zwl {

namespace {

using logtest::STAMP;
using logtest::TempLog;
using platform::Socket;
using platform::WatchedSocket;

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

}  // namespace zwl
