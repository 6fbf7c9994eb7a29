// The client table: 63 slots, the lowest free one taken, what it keeps of
// each client, and a count that a close cannot drive below zero.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "server/client_table.h"
#include "unit/log_test_support.h"

namespace {

using logtest::TempLog;
using platform::Socket;

class Table : public ::testing::Test {
protected:
    // Admits the socket as the server does: the table takes it, or it stays
    // the caller's, here closed as the server closes a refused one.
    std::optional<SlotId> admit(Socket socket, const char* peerAddress, int peerPort, std::int64_t nowMs) {
        platform::OwnedSocket owned(socket);
        return table.admit(owned, peerAddress, peerPort, nowMs);
    }

    TempLog log;  // first: resets the fake platform
    ClientTable table;
};

TEST_F(Table, FillsAllSixtyThreeSlotsThenRefuses) {
    std::vector<SlotId> taken;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        const std::optional<SlotId> id = admit(1000 + i, "127.0.0.1", 40000 + i, 0);
        ASSERT_TRUE(id);
        EXPECT_EQ(table.socket(*id), 1000 + i);
        for (SlotId other : taken) EXPECT_NE(*id, other) << "slot " << i << " is taken twice";
        taken.push_back(*id);
    }
    EXPECT_EQ(table.count(), 63);

    // A refused socket stays the caller's.
    platform::OwnedSocket refused(2000);
    EXPECT_EQ(table.admit(refused, "127.0.0.1", 50000, 0), std::nullopt);
    EXPECT_TRUE(refused.isOpen());
    EXPECT_EQ(refused.get(), 2000);
    EXPECT_EQ(table.count(), 63);
    for (int i = 0; i < MAX_CLIENTS; ++i)
        EXPECT_EQ(table.socket(taken[i]), 1000 + i) << "slot " << i << " changed";
    EXPECT_EQ(log.contents(), "");  // the caller logs the refusal
}

TEST_F(Table, TakesTheLowestFreeSlotAndFillsIt) {
    std::vector<SlotId> taken;
    for (int i = 0; i < 10; ++i) taken.push_back(*admit(100 + i, "127.0.0.1", 40000 + i, 0));
    table.close(taken[5]);
    table.close(taken[2]);
    EXPECT_EQ(table.count(), 8);
    EXPECT_FALSE(table.occupied(taken[5]));
    EXPECT_EQ(fake::state().closed, (std::vector<Socket>{105, 102}));

    const std::optional<SlotId> id = admit(300, "10.20.30.40", 65535, 7000);
    ASSERT_EQ(id, taken[2]);
    EXPECT_EQ(table.socket(*id), 300);
    EXPECT_STREQ(table.peerAddress(*id), "10.20.30.40");
    EXPECT_EQ(table.peerPort(*id), 65535);
    EXPECT_EQ(admit(301, "127.0.0.1", 1, 7000), taken[5]);
    EXPECT_EQ(table.socket(*admit(302, "127.0.0.1", 1, 7000)), 302);
    EXPECT_EQ(table.count(), 11);
}

TEST_F(Table, TheOldestIsTheEarliestAdmittedNotTheLowestSlot) {
    EXPECT_EQ(table.oldest(), std::nullopt);
    for (int i = 0; i < 3; ++i) admit(100 + i, "127.0.0.1", 1, 0);
    table.close(0);
    admit(200, "127.0.0.1", 1, 0);  // slot 0 again, admitted last
    EXPECT_EQ(table.oldest(), 1);
    table.close(1);
    EXPECT_EQ(table.oldest(), 2);
}

TEST_F(Table, AFreedSlotComesBackWithAnEmptyReader) {
    const SlotId id = *admit(100, "127.0.0.1", 1, 0);
    const std::string part = "GET /getAppStatus?request-id=1";
    table.feed(id, part.data(), part.size());
    EXPECT_EQ(table.reader(id).receivedBytes(), part.size());
    table.close(id);

    ASSERT_EQ(admit(101, "127.0.0.1", 2, 0), id);
    EXPECT_EQ(table.reader(id).receivedBytes(), 0u);
    EXPECT_EQ(table.reader(id).text(), "");
}

TEST_F(Table, OverlongAddressIsCutToTheBuffer) {
    const char* text = "123.123.123.123.123.123.123";
    const std::optional<SlotId> id = admit(100, text, 1, 0);
    ASSERT_TRUE(id);
    EXPECT_EQ(std::string(table.peerAddress(*id)), std::string(text, 19));
}

TEST_F(Table, CloseAllClosesOccupiedSlotsInOrder) {
    for (int i = 0; i < 5; ++i) admit(100 + i, "127.0.0.1", 1, 0);
    table.close(1);
    table.close(3);
    fake::state().closed.clear();

    table.closeAll();
    EXPECT_EQ(fake::state().closed, (std::vector<Socket>{100, 102, 104}));
    for (SlotId id = 0; id < 5; ++id) EXPECT_FALSE(table.occupied(id));
    EXPECT_EQ(table.count(), 0);
}

TEST_F(Table, ClosingAFreeSlotAgainChangesNothing) {
    // Once a second release of one slot drove the count below zero and ended
    // the server; the table now owns the count.
    const SlotId id = *admit(100, "127.0.0.1", 1, 0);
    admit(101, "127.0.0.1", 1, 0);
    table.close(id);
    table.close(id);
    table.close(40);  // never taken
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(fake::state().closed, std::vector<Socket>{100}) << "one close per socket";
    EXPECT_EQ(log.contents(), "");
}

TEST_F(Table, LimitsAndTheNextDeadline) {
    // Accepted at 1000 (silent) and 2000 (a request on its way); the last
    // sweep was at 500.
    EXPECT_EQ(table.nextDeadline(500), std::nullopt) << "an empty table has nothing due";
    const SlotId silent = *admit(100, "127.0.0.1", 1, 1000);
    EXPECT_EQ(table.nextDeadline(500), 500 + SWEEP_INTERVAL_MS + 1) << "the next sweep";
    const SlotId incomplete = *admit(101, "127.0.0.1", 2, 2000);
    table.feed(incomplete, "GET /", 5);
    EXPECT_EQ(table.nextDeadline(500), 2000 + INCOMPLETE_LIMIT_MS + 1) << "the incomplete request's limit";

    struct Case {
        const char* name;
        std::int64_t now;
        std::optional<std::int64_t> sweepMark;
        std::vector<SlotId> expired;
    };
    const std::vector<Case> cases = {
        {"incomplete for exactly 3 s", 5000, std::nullopt, {}},
        {"incomplete for more than 3 s", 5001, std::nullopt, {incomplete}},
        {"no sweep: a silent client stays, however old", 100000, std::nullopt, {incomplete}},
        {"a sweep 3 s after the silent client's accept", 4000, 4000, {}},
        {"a sweep more than 3 s after it", 4001, 4001, {silent}},
        {"both", 5001, 5001, {silent, incomplete}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table.expired(c.now, c.sweepMark), c.expired);
    }
}

}  // namespace
