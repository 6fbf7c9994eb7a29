// What only the POSIX clock has: the TZ variable, and pauses that signals
// interrupt.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace {

// Sets TZ for one test and puts the old value back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = ::getenv("TZ")) saved_ = old;
        set(zone);
    }
    ~TimeZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    void set(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(PosixClock, LocalTimeFollowsTheTimeZone) {
    TimeZone zone("UTC");
    std::tm local{};
    ASSERT_TRUE(platform::localTime(1338534307, local));
    EXPECT_EQ(local.tm_year + 1900, 2012);
    EXPECT_EQ(local.tm_mon + 1, 6);
    EXPECT_EQ(local.tm_mday, 1);
    EXPECT_EQ(local.tm_hour, 7);

    zone.set("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(platform::localTime(1338534307, local));
    EXPECT_EQ(local.tm_hour, 9);  // summer time, two hours ahead
    EXPECT_EQ(local.tm_min, 5);
    EXPECT_EQ(local.tm_sec, 7);
}

extern "C" void ignoreAlarm(int) {}

TEST(PosixClock, SleepLastsItsTimeDespiteSignals) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = ignoreAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    // A signal every 20 ms interrupts the pause several times.
    struct itimerval timer {};
    timer.it_interval.tv_usec = 20000;
    timer.it_value.tv_usec = 20000;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);

    const auto start = std::chrono::steady_clock::now();
    platform::sleepMilliseconds(150);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    struct itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(elapsed, std::chrono::milliseconds(150));
}

}  // namespace
