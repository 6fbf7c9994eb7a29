// The store of used links, met through --open-url on the fake platform: a
// link starts zanfiro once, links at most once per three seconds; what the
// store keeps and forgets, judged with the clocks read under its lock; the
// lock; a store that cannot be read or written.
#include "links/used_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "unit/log_test_support.h"
#include "unit/open_url_fixture.h"
#include "unit/start_link_support.h"

namespace zwl {

namespace {

using namespace openurltest;
using startlinks::NOW;

TEST_F(OpenUrl, ALinkStartsZanfiroOnce) {
    const std::string text = link("42", "the-only-jti-0123456");
    EXPECT_EQ(open({"--open-url", text}), 0);
    later();
    EXPECT_EQ(open({"--open-url", text}), 1);
    // Even long after, while the token is still valid.
    fake::state().monotonicMs += 50000;
    EXPECT_EQ(open({"--open-url", text}), 1);
    EXPECT_EQ(fake::state().programStarts.size(), 1u);
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "0|[openUrl] start link refused: link already used (jti the-only-jti-0123456, user \"42\")");
    // A replay is not another start: it does not hold a new link off.
    EXPECT_EQ(open({"--open-url", link("42", "a-new-jti-0123456789")}), 0);
}

TEST_F(OpenUrl, LinksStartZanfiroAtMostOncePerThreeSecondsAndAHeldOffLinkIsNotUsedUp) {
    EXPECT_EQ(open({"--open-url", link("42", "first-link-jti-00000")}), 0);
    fake::state().monotonicMs += 2999;
    const std::string second = link("42", "second-link-jti-0000");
    EXPECT_EQ(open({"--open-url", second}), 1);
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: a link started zanfiro less than 3 s ago, try "
              "again (jti second-link-jti-0000, user \"42\")");
    EXPECT_EQ(fake::state().programStarts.size(), 1u);
    fake::state().monotonicMs += 1;
    EXPECT_EQ(open({"--open-url", second}), 0);
    EXPECT_EQ(fake::state().programStarts.size(), 2u);
}

TEST_F(OpenUrl, TheStoreForgetsOnlyLinksThatCanNeverBeAcceptedAgainAndHoldsAtMost256) {
    ASSERT_EQ(open({"--open-url", link("42", "kept-link-jti-000000")}), 0);
    std::string store = logtest::readFile(storePath());
    EXPECT_EQ(store, "zanfiro-web-launcher used start links 1\nlast-start 1000000\n" +
                         std::to_string(NOW + 60) + " kept-link-jti-000000\n");

    // Entries past exp + 60 s go. Every other stays, however far ahead its
    // exp lies: one used before the calendar was set back would work again
    // once it is set right.
    logtest::writeFile(storePath(), "zanfiro-web-launcher used start links 1\nlast-start 5\n" +
                                        std::to_string(NOW - 61) + " gone-expired-jti-000\n" +
                                        std::to_string(NOW - 60) + " kept-in-skew-jti-000\n" +
                                        std::to_string(NOW + 361) + " kept-future-jti-0000\n");
    later();
    ASSERT_EQ(open({"--open-url", link("42", "another-link-jti-000")}), 0);
    store = logtest::readFile(storePath());
    EXPECT_EQ(store, "zanfiro-web-launcher used start links 1\nlast-start 1003000\n" +
                         std::to_string(NOW - 60) + " kept-in-skew-jti-000\n" + std::to_string(NOW + 361) +
                         " kept-future-jti-0000\n" + std::to_string(NOW + 60) + " another-link-jti-000\n");

    // Full: refused, never a replay let in by forgetting.
    std::string full = "zanfiro-web-launcher used start links 1\nlast-start none\n";
    for (int i = 0; i < 256; ++i)
        full += std::to_string(NOW + 60) + " filled-jti-" + std::to_string(100000 + i) + "\n";
    logtest::writeFile(storePath(), full);
    later();
    EXPECT_EQ(open({"--open-url", link("42", "one-too-many-jti-000")}), 1);
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: 256 links used in the last minutes (jti one-too-many-jti-000, "
              "user \"42\")");
    EXPECT_EQ(logtest::readFile(storePath()), full);
}

// Measured before: after the calendar was set back 400 s for one link and
// then set right, a link used before worked again (its entry was dropped as
// "too far ahead").
TEST_F(OpenUrl, ALinkUsedBeforeTheCalendarWasSetBackStaysUsedWhenItIsSetRight) {
    const std::string used = link("42", "used-before-jti-0000");
    ASSERT_EQ(open({"--open-url", used}), 0);
    // Set back 400 s: a link issued then is used, and the store rewritten.
    fake::state().now = NOW - 400;
    later();
    const std::string earlier = "zanfiro-web-launcher://start?token=" +
                                startlinks::sign(keys.a.point, startlinks::header(keys.a.kid),
                                                 startlinks::claims("42", "set-back-jti-0000000", NOW - 400));
    ASSERT_EQ(open({"--open-url", earlier}), 0);
    // Set right: the first link is still within its life, and still used.
    fake::state().now = NOW + 10;
    later();
    EXPECT_EQ(open({"--open-url", used}), 1);
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: link already used (jti used-before-jti-0000, user \"42\")");
    EXPECT_EQ(fake::state().programStarts.size(), 2u);
}

// Before, the calendar was read for the token and again, before the wait for
// the lock, for the store, which never judged expiry: a replay that passed
// the token's check just before its expiry and then waited for the lock
// found its entry pruned by a process whose calendar was later, was
// recorded anew and started zanfiro a second time.
TEST_F(OpenUrl, TheStoreJudgesExpiryWithTheCalendarItReadsUnderTheLock) {
    const std::string replayed = link("42", "replayed-link-jti-00");  // exp NOW + 60
    ASSERT_EQ(open({"--open-url", replayed}), 0);

    // The replay's token is checked at exp + 59 s; while it waits for the
    // lock, another process (a newer link, a calendar 3 s later) takes the
    // lock, prunes the store and writes it.
    fake::state().now = NOW + 60 + 59;
    later();
    const std::string newer = "zanfiro-web-launcher://start?token=" +
                              startlinks::sign(keys.a.point, startlinks::header(keys.a.kid),
                                               startlinks::claims("7", "newer-link-jti-00000", NOW + 100));
    bool otherRan = false;
    fake::state().tryLock = [&](const std::string&) {
        if (otherRan) return platform::FileLock::Attempt::Locked;
        otherRan = true;
        fake::state().now += 3;
        fake::state().monotonicMs += 10;
        EXPECT_EQ(open({"--open-url", newer}), 0);
        return platform::FileLock::Attempt::Busy;
    };
    EXPECT_EQ(open({"--open-url", replayed}), 1);
    ASSERT_TRUE(otherRan);
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: clock: expired 62 s ago by the store's clock (jti "
              "replayed-link-jti-00, user \"42\")");
    ASSERT_EQ(fake::state().programStarts.size(), 2u);
    EXPECT_EQ(fake::state().programStarts[1].argument, "-w=7");
}

// Before, the monotonic clock was read before the wait for the lock: a start
// that another process recorded during the wait looked like one from before
// a restart, and two links started zanfiro 20 ms apart.
TEST_F(OpenUrl, TheRateIsJudgedWithTheMonotonicClockReadUnderTheLock) {
    bool otherRan = false;
    fake::state().tryLock = [&](const std::string&) {
        if (otherRan) return platform::FileLock::Attempt::Locked;
        otherRan = true;
        fake::state().monotonicMs += 10;
        EXPECT_EQ(open({"--open-url", link("7", "other-process-jti-00")}), 0);
        fake::state().monotonicMs += 10;
        return platform::FileLock::Attempt::Busy;
    };
    EXPECT_EQ(open({"--open-url", link("42", "waiting-link-jti-000")}), 1);
    ASSERT_TRUE(otherRan);
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: a link started zanfiro less than 3 s ago, try "
              "again (jti waiting-link-jti-000, user \"42\")");
    EXPECT_EQ(fake::state().programStarts.size(), 1u);
}

TEST_F(OpenUrl, ALockCountsOnlyWhileItHoldsTheFileItsNameLeadsTo) {
    const std::string lockPath = appData + "/zanfiro/log/" + USED_LINKS_LOCK_FILE;
    // Deleted and made again between the open and the lock: the lock is let
    // go and taken again on the file the name now leads to.
    int replaced = 1;
    fake::state().lockIsHeldFileAt = [&](const std::string& path) {
        EXPECT_EQ(path, lockPath);
        return replaced-- <= 0;
    };
    EXPECT_EQ(open({"--open-url", link("42", "second-attempt-jti-0")}), 0);
    EXPECT_EQ(fake::state().lockAttempts.size(), 2u);

    // Taken away while held, before the store is written: nothing recorded,
    // nothing started.
    int checks = 0;
    fake::state().lockIsHeldFileAt = [&](const std::string&) { return ++checks == 1; };
    later();
    const std::string before = logtest::readFile(storePath());
    EXPECT_EQ(open({"--open-url", link("42", "taken-away-jti-00000")}), 1);
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: used links: " + lockPath +
                  " was taken away while it was locked (jti taken-away-jti-00000, user \"42\")");
    EXPECT_EQ(logtest::readFile(storePath()), before);
    EXPECT_EQ(fake::state().programStarts.size(), 1u);

    // A name that keeps leading elsewhere is given up after the wait.
    fake::state().lockIsHeldFileAt = [](const std::string&) { return false; };
    fake::state().tryLock = [](const std::string&) {
        fake::state().monotonicMs += 100;
        return platform::FileLock::Attempt::Locked;
    };
    later();
    EXPECT_EQ(open({"--open-url", link("42", "taken-away-jti-00000")}), 1);
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: used links busy: " + lockPath +
                                     " kept being replaced for 2 s (jti taken-away-jti-00000, user \"42\")");
}

// Measured before: a link used before the store broke worked again right
// after it was set aside.
TEST_F(OpenUrl, AnUnreadableStoreIsSetAsideAndNoLinkItMayHaveHeldWorksAgain) {
    const std::string aside = storePath() + ".unreadable";
    const std::string setAside = "0|[openUrl] start link refused: used links unreadable, " + storePath() +
                                 " moved to " + aside +
                                 "; a new store begun: links issued before it, or up to 60 s "
                                 "after, are refused (jti fresh-link-jti-00000, user \"42\")";
    for (const std::string& damaged :
         {std::string("garbage"), std::string("zanfiro-web-launcher used start links 1\nlast-start 5\n1 x"),
          std::string("zanfiro-web-launcher used start links 1\nlast-start soon\n")}) {
        SCOPED_TRACE(damaged);
        fake::state().now = NOW;
        std::filesystem::remove(aside);
        std::filesystem::remove(storePath());
        const std::string used = link("42", "used-before-damage-0");
        later();
        ASSERT_EQ(open({"--open-url", used}), 0);
        logtest::writeFile(storePath(), damaged);

        later();
        EXPECT_EQ(open({"--open-url", link("42", "fresh-link-jti-00000")}), 1);
        EXPECT_EQ(logLines().back(), setAside);
        EXPECT_EQ(logtest::readFile(aside), damaged);
        EXPECT_EQ(logtest::readFile(storePath()),
                  "zanfiro-web-launcher used start links 1\nlast-start none\nreset-at " +
                      std::to_string(NOW) + "\n");
        // The link the lost store held, and any other issued up to the skew
        // after the reset, may have been used: refused.
        later();
        EXPECT_EQ(open({"--open-url", used}), 1);
        EXPECT_EQ(logLines().back(),
                  "0|[openUrl] start link refused: issued before the store of used links was begun "
                  "anew, or less than 60 s after: it may have been used (jti used-before-damage-0, "
                  "user \"42\")");
        // One issued later is new.
        fake::state().now = NOW + 61;
        later();
        EXPECT_EQ(open({"--open-url",
                        "zanfiro-web-launcher://start?token=" +
                            startlinks::sign(keys.a.point, startlinks::header(keys.a.kid),
                                             startlinks::claims("42", "after-reset-jti-0000", NOW + 61))}),
                  0);
    }
    EXPECT_EQ(fake::state().programStarts.size(), 6u);
}

TEST_F(OpenUrl, UntilANewStoreCanBeWrittenEveryLinkIsRefused) {
    const std::string aside = storePath() + ".unreadable";
    std::filesystem::create_directories(appData + "/zanfiro/log");
    logtest::writeFile(storePath(), "garbage");
    fake::state().replaceFails = true;
    EXPECT_EQ(open({"--open-url", link("42", "first-after-damage-0")}), 1);
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: used links: " + storePath() + " moved to " +
                                     aside + "; " + storePath() +
                                     " cannot be written: fake error 28: every link is refused "
                                     "until a store can be written (jti first-after-damage-0, user \"42\")");
    EXPECT_FALSE(std::filesystem::exists(storePath()));

    // The store is missing beside the one set aside: still lost, whatever
    // link comes, until the new store is written.
    fake::state().now = NOW + 200;
    later();
    const std::string later200 =
        "zanfiro-web-launcher://start?token=" +
        startlinks::sign(keys.a.point, startlinks::header(keys.a.kid),
                         startlinks::claims("42", "issued-later-jti-000", NOW + 200));
    EXPECT_EQ(open({"--open-url", later200}), 1);
    EXPECT_NE(logLines().back().find(" cannot be written: fake error 28: every link is refused"),
              std::string::npos);

    fake::state().replaceFails = false;
    later();
    EXPECT_EQ(open({"--open-url", later200}), 1);
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: used links unreadable, " + storePath() +
                  " is missing beside " + aside +
                  "; a new store begun: links issued before it, "
                  "or up to 60 s after, are refused (jti issued-later-jti-000, user \"42\")");
    EXPECT_EQ(logtest::readFile(storePath()),
              "zanfiro-web-launcher used start links 1\nlast-start none\nreset-at " +
                  std::to_string(NOW + 200) + "\n");
    EXPECT_TRUE(fake::state().programStarts.empty());

    // Once every link the reset concerns has expired, the mark goes.
    fake::state().now = NOW + 200 + 421;
    later();
    EXPECT_EQ(open({"--open-url",
                    "zanfiro-web-launcher://start?token=" +
                        startlinks::sign(keys.a.point, startlinks::header(keys.a.kid),
                                         startlinks::claims("42", "long-after-jti-00000", NOW + 621))}),
              0);
    EXPECT_EQ(logtest::readFile(storePath()), "zanfiro-web-launcher used start links 1\nlast-start " +
                                                  std::to_string(fake::state().monotonicMs) + "\n" +
                                                  std::to_string(NOW + 681) + " long-after-jti-00000\n");
}

TEST_F(OpenUrl, ALockHeldByAnotherProcessIsWaitedForAtMostTwoSeconds) {
    // Each attempt finds the lock taken while 100 ms pass.
    fake::state().tryLock = [](const std::string&) {
        fake::state().monotonicMs += 100;
        return platform::FileLock::Attempt::Busy;
    };
    EXPECT_EQ(open({"--open-url", link()}), 1);
    const std::string lockPath = appData + "/zanfiro/log/" + USED_LINKS_LOCK_FILE;
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: used links busy: " + lockPath +
                                     " stayed locked for 2 s (jti abcdefghijklmnop0123, user \"42\")");
    EXPECT_EQ(fake::state().lockAttempts.size(), 20u);
    EXPECT_EQ(fake::state().lockAttempts.front(), lockPath);
    EXPECT_TRUE(fake::state().programStarts.empty());

    // Freed within the wait: the link goes through.
    int busy = 3;
    fake::state().tryLock = [&busy](const std::string&) {
        return busy-- > 0 ? platform::FileLock::Attempt::Busy : platform::FileLock::Attempt::Locked;
    };
    EXPECT_EQ(open({"--open-url", link()}), 0);
}

TEST_F(OpenUrl, AStoreThatCannotBeWrittenStartsNothing) {
    fake::state().replaceFails = true;
    EXPECT_EQ(open({"--open-url", link()}), 1);
    EXPECT_TRUE(fake::state().programStarts.empty());
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: used links: " + storePath() +
                  " cannot be written: fake error 28 (jti abcdefghijklmnop0123, user \"42\")");
}

}  // namespace

}  // namespace zwl
