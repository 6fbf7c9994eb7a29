// The client table: 63 slots, the lowest free one taken, releases and the
// count that must never go negative.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "log/log.h"
#include "server/http_server.h"
#include "unit/log_test_support.h"

namespace {

using logtest::STAMP;
using logtest::TempLog;
using platform::Socket;

class ClientTable : public ::testing::Test {
protected:
    TempLog log;  // first: resets the fake platform
    HttpServer server;
};

TEST_F(ClientTable, FillsAllSixtyThreeSlotsThenRefuses) {
    std::vector<ClientSlot*> taken;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        ClientSlot* slot = server.addClient(1000 + i, "127.0.0.1", 40000 + i);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->socket, 1000 + i);
        for (ClientSlot* other : taken) EXPECT_NE(slot, other) << "slot " << i << " is taken twice";
        taken.push_back(slot);
    }
    EXPECT_EQ(server.clientCount(), 63);

    EXPECT_EQ(server.addClient(2000, "127.0.0.1", 50000), nullptr);
    EXPECT_EQ(server.clientCount(), 63);
    for (int i = 0; i < MAX_CLIENTS; ++i) EXPECT_EQ(taken[i]->socket, 1000 + i) << "slot " << i << " changed";
    EXPECT_EQ(log.contents(), "");  // the caller logs the refusal
}

TEST_F(ClientTable, TakesTheLowestFreeSlotAndFillsIt) {
    std::vector<ClientSlot*> taken;
    for (int i = 0; i < 10; ++i) taken.push_back(server.addClient(100 + i, "127.0.0.1", 40000 + i));
    EXPECT_EQ(server.removeClient(taken[5]), std::nullopt);
    EXPECT_EQ(server.removeClient(taken[2]), std::nullopt);
    EXPECT_EQ(server.clientCount(), 8);
    EXPECT_EQ(taken[5]->socket, platform::NO_SOCKET);

    fake::state().monotonicMs += 7000;
    ClientSlot* slot = server.addClient(300, "10.20.30.40", 65535);
    ASSERT_EQ(slot, taken[2]);
    EXPECT_EQ(slot->socket, 300);
    EXPECT_EQ(slot->acceptedAtMs, fake::state().monotonicMs);
    EXPECT_STREQ(slot->peerAddress, "10.20.30.40");
    EXPECT_EQ(slot->peerPort, 65535);
    EXPECT_EQ(slot->acceptOrder, 11u) << "the eleventh client taken";
    EXPECT_EQ(server.addClient(301, "127.0.0.1", 1), taken[5]);
    EXPECT_EQ(server.addClient(302, "127.0.0.1", 1)->socket, 302);
    EXPECT_EQ(server.clientCount(), 11);
}

TEST_F(ClientTable, AFreedSlotComesBackWithAnEmptyReader) {
    ClientSlot* slot = server.addClient(100, "127.0.0.1", 1);
    const std::string part = "GET /getAppStatus?request-id=1";
    slot->reader.feed(part.data(), part.size());
    ASSERT_EQ(server.removeClient(slot), std::nullopt);

    ClientSlot* again = server.addClient(101, "127.0.0.1", 2);
    ASSERT_EQ(again, slot);
    EXPECT_EQ(again->reader.receivedBytes(), 0u);
    EXPECT_EQ(again->reader.text(), "");
}

TEST_F(ClientTable, OverlongAddressIsCutToTheBuffer) {
    const char* text = "123.123.123.123.123.123.123";
    ClientSlot* slot = server.addClient(100, text, 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(std::string(slot->peerAddress), std::string(text, 19));
}

TEST_F(ClientTable, CloseAllClosesOccupiedSlotsInOrder) {
    std::vector<ClientSlot*> taken;
    for (int i = 0; i < 5; ++i) taken.push_back(server.addClient(100 + i, "127.0.0.1", 1));
    server.removeClient(taken[1]);
    server.removeClient(taken[3]);

    server.closeAllClients();
    EXPECT_EQ(fake::state().closed, (std::vector<Socket>{100, 102, 104}));
    for (const ClientSlot* slot : taken) EXPECT_EQ(slot->socket, platform::NO_SOCKET);
}

TEST_F(ClientTable, ReleasingMoreClientsThanWereTakenEndsTheServer) {
    // With a listener, to show that esci closes it.
    fake::state().openTcpSocket = [](platform::SystemError&) -> Socket { return 55; };
    ASSERT_EQ(server.open(LAUNCHER_PORT), std::nullopt);
    std::filesystem::remove(log.path);
    fake::state().closeSocket = [](Socket s) { writeLog("closed " + std::to_string(s), 2); };

    ClientSlot* slot = server.addClient(100, "127.0.0.1", 1);
    EXPECT_EQ(server.removeClient(slot), std::nullopt);
    EXPECT_EQ(server.removeClient(slot), ServerEnd::Fatal);
    EXPECT_EQ(log.contents(), std::string(STAMP) +
                                  "xxx: Errore: numero di clients eliminati maggiore di quelli creati.\n"
                                  "    closed 55\n" +
                                  STAMP + "<<<< Uscita forzata [esci()] >>>>\n");
}

}  // namespace
