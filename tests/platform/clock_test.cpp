// The clocks and the pause, on the real system.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/clock.h"

namespace {

TEST(Clock, CalendarTimeIsTheRuntimesAndConvertsToLocalTime) {
    const std::time_t now = platform::currentTime();
    EXPECT_LE(std::abs(now - std::time(nullptr)), 1);
    std::tm local{};
    ASSERT_TRUE(platform::localTime(now, local));
    EXPECT_GE(local.tm_year + 1900, 2024);
    EXPECT_GE(local.tm_mday, 1);
    EXPECT_LE(local.tm_mday, 31);
    // Local time differs from universal time by the zone only.
    std::tm universal = *std::gmtime(&now);
    EXPECT_EQ(local.tm_sec, universal.tm_sec);
}

TEST(Clock, SleepLastsItsTimeAndTheMonotonicClockMeasuresIt) {
    const std::int64_t before = platform::monotonicMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    platform::sleepMilliseconds(150);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::int64_t after = platform::monotonicMilliseconds();
    EXPECT_GE(elapsed, std::chrono::milliseconds(145));
    // Milliseconds, not another unit. The tick count of some systems moves
    // in steps of 16 ms, and Wine's lags behind on a busy machine.
    EXPECT_GE(after - before, 100);
    EXPECT_LE(after - before, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + 20);

    // Never backwards.
    std::int64_t previous = platform::monotonicMilliseconds();
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t next = platform::monotonicMilliseconds();
        ASSERT_GE(next, previous);
        previous = next;
    }
}

}  // namespace
