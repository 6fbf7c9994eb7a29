// zanfiroWebLauncher --open-url <link> on the fake platform: the role taken
// on the first argument, the link's form, the store of used links, the key
// files, the start of zanfiro and the one log line.
#include "app/open_url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "app/launcher.h"
#include "fake/fake_platform.h"
#include "links/start_link.h"
#include "links/used_links.h"
#include "start/user_id.h"
#include "log/log.h"
#include "unit/start_link_support.h"
#include "unit/temp_log.h"

namespace {

using startlinks::NOW;

const char* const PROGRAM = "/usr/bin/zanfiroWebLauncher";

class OpenUrl : public TempLogTest {
protected:
    void SetUp() override {
        TempLogTest::SetUp();
        configure();
        writeKeys(userKeyFile(), startlinks::pemOf(keys.a.point) + startlinks::pemOf(keys.b.point));
    }

    // The fake platform's settings, again after a reset.
    void configure() {
        pointLogHere();
        fake::state().userConfigFolder = appData + "/config";
        fake::state().machineConfigFolder = appData + "/machine";
        fake::state().programFolders = {"/opt"};
    }

    std::string userKeyFile() const { return appData + "/config/zanfiro/start-keys.pem"; }
    std::string machineKeyFile() const { return appData + "/machine/zanfiro/start-keys.pem"; }
    std::string storePath() const { return appData + "/zanfiro/log/" + USED_LINKS_FILE; }

    static void writeKeys(const std::string& path, const std::string& pem) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << pem;
    }

    std::string link(const std::string& sub = "42", const std::string& jti = "abcdefghijklmnop0123",
                     const StartKey* key = nullptr) {
        if (!key) key = &keys.a;
        return "zanfiro-web-launcher://start?token=" +
               startlinks::sign(key->point, startlinks::header(key->kid), startlinks::claims(sub, jti));
    }

    static int open(const std::vector<std::string>& afterProgram) {
        std::vector<std::string> arguments = {PROGRAM};
        arguments.insert(arguments.end(), afterProgram.begin(), afterProgram.end());
        return launcherMain(arguments);
    }

    // The next link comes after the rate limit.
    static void later() { fake::state().monotonicMs += 3000; }

    startlinks::Keys keys;
};

TEST_F(OpenUrl, GoodLinkStartsZanfiroOnceAsTheServerDoesAndLogsOneLine) {
    const std::string text = link("42", "Ab_-0123456789abcdef");
    EXPECT_EQ(open({"--open-url", text}), 0);

    ASSERT_EQ(fake::state().programStarts.size(), 1u);
    EXPECT_EQ(fake::state().programStarts[0].file, "/opt/zanfiro/zanfiro");
    EXPECT_EQ(fake::state().programStarts[0].argument, "-w=42");
    EXPECT_EQ(fake::state().programStarts[0].directory, "/opt/zanfiro/");
    EXPECT_EQ(logLines(), std::vector<std::string>{"0|[openUrl] start link accepted (jti Ab_-0123456789abcdef, user "
                                                   "\"42\"), exePath: /opt/zanfiro/zanfiro, argument: -w=42"});
    // No launcher was asked anything, nothing was rotated or served.
    EXPECT_TRUE(fake::state().sent.empty());
    EXPECT_EQ(fake::state().libraryStarts, 0);
    EXPECT_TRUE(fake::state().threadsStarted.empty());
    EXPECT_FALSE(std::filesystem::exists(logPath() + ".1"));
}

TEST_F(OpenUrl, ZanfiroGetsTheSameArgumentAsFromAPageForEveryIdOfTheSharedTable) {
    std::ifstream in(std::string(ZWL_SOURCE_DIR) + "/tests/fixtures/user-ids.json");
    const nlohmann::json table = nlohmann::json::parse(in);
    ASSERT_GE(table.at("ids").size(), 5u);
    int n = 0;
    for (const nlohmann::json& entry : table.at("ids")) {
        const std::string id = entry.at("id").get<std::string>();
        const std::string argument = entry.at("argument").get<std::string>();
        EXPECT_EQ("-w=" + userIdFromLink(id), argument) << id;

        // Through a signed link: the id as JSON text, escapes and all.
        const std::string sub = nlohmann::json(id).dump();
        const std::string jti = "jti-of-entry-number-" + std::to_string(++n);
        const std::string token = startlinks::sign(
            keys.a.point, startlinks::header(keys.a.kid),
            "{\"aud\":\"zanfiro-web-launcher\",\"sub\":" + sub + ",\"iat\":" + std::to_string(NOW) +
                ",\"exp\":" + std::to_string(NOW + 60) + ",\"jti\":\"" + jti + "\"}");
        fake::state().programStarts.clear();
        later();
        EXPECT_EQ(open({"--open-url", "zanfiro-web-launcher://start?token=" + token}), 0) << id;
        ASSERT_EQ(fake::state().programStarts.size(), 1u) << id;
        EXPECT_EQ(fake::state().programStarts[0].argument, argument);

        // The id in the log as every page input is; never the token.
        const std::string log = logtest::readFile(logPath());
        EXPECT_NE(log.find("(jti " + jti + ", user \"" + escapeForLog(id) + "\")"), std::string::npos) << log;
        EXPECT_EQ(log.find(token.substr(0, 20)), std::string::npos);
        EXPECT_EQ(log.find(token.substr(token.rfind('.') + 1, 20)), std::string::npos);
    }
}

TEST_F(OpenUrl, AnythingBeyondExactlyOneLinkIsRefusedUnreadAndReachesNoLauncher) {
    const std::string good = link();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"-kill after the link", {"--open-url", good, "-kill"}, "--open-url takes exactly one link, 2 given"},
        {"-kill before the link", {"--open-url", "-kill", good}, "--open-url takes exactly one link, 2 given"},
        {"no link", {"--open-url"}, "--open-url takes exactly one link, 0 given"},
        {"two links", {"--open-url", good, good}, "--open-url takes exactly one link, 2 given"},
        {"a second --open-url", {"--open-url", "--open-url", good}, "--open-url takes exactly one link, 2 given"},
        {"--", {"--open-url", "--", good}, "--open-url takes exactly one link, 2 given"},
        {"-kill as the link", {"--open-url", "-kill"}, "link: not a zanfiro-web-launcher:// link"},
    };
    for (const Case& c : cases) {
        fake::reset();
        configure();
        std::filesystem::remove(logPath());
        EXPECT_EQ(open(c.arguments), 1) << c.name;
        EXPECT_TRUE(fake::state().programStarts.empty()) << c.name;
        // The stop command's quit word and the probe never leave.
        EXPECT_TRUE(fake::state().sent.empty()) << c.name;
        EXPECT_EQ(fake::state().libraryStarts, 0) << c.name;
        EXPECT_EQ(logLines(), std::vector<std::string>{"0|[openUrl] start link refused: " + c.line}) << c.name;
    }
    // The good link was never used up by any of them.
    fake::reset();
    configure();
    EXPECT_EQ(open({"--open-url", good}), 0);
}

TEST_F(OpenUrl, OnlyTheFirstArgumentChoosesTheRole) {
    // Elsewhere on the command line --open-url is nobody's: the stop
    // command's scan still sees "-kill".
    open({"-kill", "--open-url", link()});
    ASSERT_EQ(fake::state().sent.size(), 1u);
    EXPECT_EQ(fake::state().sent.begin()->second, "_Wr8p_");
    EXPECT_TRUE(fake::state().programStarts.empty());
    EXPECT_TRUE(isOpenUrlCommand({PROGRAM, "--open-url"}));
    EXPECT_FALSE(isOpenUrlCommand({PROGRAM, "--OPEN-URL", link()}));
    EXPECT_FALSE(isOpenUrlCommand({PROGRAM, "--open-url=" + link()}));
    EXPECT_FALSE(isOpenUrlCommand({"--open-url", link()}));
}

TEST_F(OpenUrl, HostileLinks) {
    const std::string token = startlinks::sign(keys.a.point, startlinks::header(keys.a.kid), startlinks::claims("42"));
    struct Case {
        std::string link;
        std::string refusal;  // "" when the token is read
    };
    const std::vector<Case> cases = {
        {"zanfiro-web-launcher://start?token=" + token, ""},
        {"ZANFIRO-Web-Launcher://start?token=" + token, ""},
        {"zanfiro-web-launcher://start/?token=" + token, ""},
        {"http://start?token=" + token, "link: not a zanfiro-web-launcher:// link"},
        {"zanfiro-web-launcher:start?token=" + token, "link: not a zanfiro-web-launcher:// link"},
        {"zanfiro-web-launcher-x://start?token=" + token, "link: not a zanfiro-web-launcher:// link"},
        {"zanfiro-web-launcher://stop?token=" + token, "link: not the start command"},
        {"zanfiro-web-launcher://START?token=" + token, "link: not the start command"},
        {"zanfiro-web-launcher://start/x?token=" + token, "link: not the start command"},
        {"zanfiro-web-launcher://user@start?token=" + token, "link: not the start command"},
        {"zanfiro-web-launcher://start", "link: no token"},
        {"zanfiro-web-launcher://start?token=", "link: no token"},
        {"zanfiro-web-launcher://start?token=" + token + "&token=" + token, "link: token more than once"},
        {"zanfiro-web-launcher://start?id=42&token=" + token, "link: a query item other than token"},
        {"zanfiro-web-launcher://start?token=" + token + "&", "link: a query item other than token"},
        {"zanfiro-web-launcher://start?Token=" + token, "link: a query item other than token"},
        {"zanfiro-web-launcher://start?token=" + token + "%22", "link: percent-escape in the token"},
        {"zanfiro-web-launcher://start?token=%65" + token, "link: percent-escape in the token"},
        {"zanfiro-web-launcher://start?token=" + token + "\" -kill", "link: a character outside [A-Za-z0-9_.-] in the token"},
        {"zanfiro-web-launcher://start?token=" + token + " -kill", "link: a character outside [A-Za-z0-9_.-] in the token"},
        {"zanfiro-web-launcher://start?token=" + token + "#x", "link: a character outside [A-Za-z0-9_.-] in the token"},
        {"zanfiro-web-launcher://start?token=" + token + "=", "link: a character outside [A-Za-z0-9_.-] in the token"},
        {"zanfiro-web-launcher://start?token=" + token + "\n", "link: a character outside [A-Za-z0-9_.-] in the token"},
        {"zanfiro-web-launcher://start?token=" + std::string(4096 - 35, 'a'), ""},
        {"zanfiro-web-launcher://start?token=" + std::string(4096 - 35 + 1, 'a'), "link: longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        std::string read;
        const Refusal refusal = readStartLink(c.link, read);
        EXPECT_EQ(refusal.refused(), !c.refusal.empty()) << c.link.substr(0, 80);
        EXPECT_EQ(refusal.why(), c.refusal) << c.link.substr(0, 80);
    }
    // And as the process sees them: refused, nothing started.
    EXPECT_EQ(open({"--open-url", cases[16].link}), 1);
    EXPECT_TRUE(fake::state().programStarts.empty());
}

// Before, the names of header and claims members reached the refusal raw:
// a link that needs no key left a second line that read like an accepted
// link, and a NUL cut its line short.
TEST_F(OpenUrl, WhateverALinkHoldsEachLineItLeavesIsOneLineWithoutControlBytes) {
    const std::string forged = "\\n[2026-01-01 00:00:00] [openUrl] start link accepted (jti forged, user \\\"admin\\\")";
    const std::string good = "\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + keys.a.kid + "\"";
    auto unsigned_ = [](const std::string& header) {
        return "zanfiro-web-launcher://start?token=" + encodeBase64Url(header) + ".e30.AAAA";
    };
    auto signed_ = [this, &good](const std::string& claims) {
        return "zanfiro-web-launcher://start?token=" + startlinks::sign(keys.a.point, "{" + good + "}", claims);
    };
    const std::string claimsHead = "\"aud\":\"zanfiro-web-launcher\",\"iat\":" + std::to_string(NOW) +
                                   ",\"exp\":" + std::to_string(NOW + 60) + ",\"jti\":\"";
    struct Case {
        const char* name;
        std::string link;
        std::string start;  // the line's text after the stamp, up to where the link's text begins
    };
    const std::vector<Case> cases = {
        {"a header member whose name forges an accepted line", unsigned_("{" + good + ",\"x" + forged + "\":1}"),
         "[openUrl] start link refused: header: unexpected member \"x\\n[2026-01-01 00:00:00] [openUrl] start link "
         "accepted (jti forge\"..."},
        {"NUL, CR, DEL, ESC and a tab in a header member's name",
         unsigned_("{" + good + ",\"a\\u0000b\\rc\\u007fd\\u001be\\tf\":1}"),
         "[openUrl] start link refused: header: unexpected member \"a\\x00b\\rc\\x7fd\\x1be\\tf\""},
        {"a name twice deep inside the header", unsigned_("{" + good + ",\"x\":[{\"n\\n1\":1,\"n\\n1\":2}]}"),
         "[openUrl] start link refused: header: member \"n\\n1\" twice"},
        {"a long name of line ends", unsigned_("{" + good + ",\"" + [] {
             std::string name;
             for (int i = 0; i < 500; ++i) name += "\\n";
             return name;
         }() + "\":1}"),
         "[openUrl] start link refused: header: unexpected member \"" + [] {
             std::string shown;
             for (int i = 0; i < 64; ++i) shown += "\\n";
             return shown;
         }() + "\"..."},
        {"an unknown kid of control bytes", unsigned_("{\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"a\\nb\\u0000\"}"),
         "[openUrl] start link refused: header: unknown kid a?b? ("},
        {"a signed claims member", signed_("{" + claimsHead + "claims-member-jti-00\",\"sub\":\"42\",\"x" + forged + "\":1}"),
         "[openUrl] start link refused: claims: unexpected member \"x\\n[2026-01-01"},
        {"a signed claims member twice", signed_("{" + claimsHead + "claims-twice-jti-000\",\"sub\":\"42\",\"y\\r\":1,\"y\\r\":1}"),
         "[openUrl] start link refused: claims: member \"y\\r\" twice"},
        {"a signed id holding a line end", signed_("{" + claimsHead + "sub-control-jti-0000\",\"sub\":\"4\\n2\"}"),
         "[openUrl] start link refused: claims: sub holds a control character (jti sub-control-jti-0000, user \"4\\n2\")"},
        {"an accepted link's origin", signed_("{" + claimsHead + "origin-forged-jti-000\",\"sub\":\"42\",\"origin\":\"https://a" + forged + "\"}"),
         "[openUrl] start link accepted (jti origin-forged-jti-000, user \"42\", origin https://a\\n[2026-01-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        later();
        const std::string before = std::filesystem::exists(logPath()) ? logtest::readFile(logPath()) : std::string();
        open({"--open-url", c.link});
        const std::string added = logtest::readFile(logPath()).substr(before.size());
        ASSERT_FALSE(added.empty());
        EXPECT_EQ(added.find('\n'), added.size() - 1) << added;
        for (std::size_t i = 0; i + 1 < added.size(); ++i) {
            const unsigned char byte = static_cast<unsigned char>(added[i]);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "byte " << int(byte) << " at " << i << " of " << added;
        }
        EXPECT_EQ(added.compare(22, c.start.size(), c.start), 0) << added;
    }
    // Only the one signed, well-formed link started zanfiro.
    EXPECT_EQ(fake::state().programStarts.size(), 1u);
}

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
    EXPECT_EQ(lines[1], "0|[openUrl] start link refused: link already used (jti the-only-jti-0123456, user \"42\")");
    // A replay is not another start: it does not hold a new link off.
    EXPECT_EQ(open({"--open-url", link("42", "a-new-jti-0123456789")}), 0);
}

TEST_F(OpenUrl, LinksStartZanfiroAtMostOncePerThreeSecondsAndAHeldOffLinkIsNotUsedUp) {
    EXPECT_EQ(open({"--open-url", link("42", "first-link-jti-00000")}), 0);
    fake::state().monotonicMs += 2999;
    const std::string second = link("42", "second-link-jti-0000");
    EXPECT_EQ(open({"--open-url", second}), 1);
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: a link started zanfiro less than 3 s ago, try "
                                 "again (jti second-link-jti-0000, user \"42\")");
    EXPECT_EQ(fake::state().programStarts.size(), 1u);
    fake::state().monotonicMs += 1;
    EXPECT_EQ(open({"--open-url", second}), 0);
    EXPECT_EQ(fake::state().programStarts.size(), 2u);
}

TEST_F(OpenUrl, TheStoreForgetsOnlyLinksThatCanNeverBeAcceptedAgainAndHoldsAtMost256) {
    ASSERT_EQ(open({"--open-url", link("42", "kept-link-jti-000000")}), 0);
    std::string store = logtest::readFile(storePath());
    EXPECT_EQ(store, "zanfiro-web-launcher used start links 1\nlast-start 1000000\n" + std::to_string(NOW + 60) +
                         " kept-link-jti-000000\n");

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
    EXPECT_EQ(store, "zanfiro-web-launcher used start links 1\nlast-start 1003000\n" + std::to_string(NOW - 60) +
                         " kept-in-skew-jti-000\n" + std::to_string(NOW + 361) + " kept-future-jti-0000\n" +
                         std::to_string(NOW + 60) + " another-link-jti-000\n");

    // Full: refused, never a replay let in by forgetting.
    std::string full = "zanfiro-web-launcher used start links 1\nlast-start none\n";
    for (int i = 0; i < 256; ++i) full += std::to_string(NOW + 60) + " filled-jti-" + std::to_string(100000 + i) + "\n";
    logtest::writeFile(storePath(), full);
    later();
    EXPECT_EQ(open({"--open-url", link("42", "one-too-many-jti-000")}), 1);
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: 256 links used in the last minutes (jti one-too-many-jti-000, user \"42\")");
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
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: clock: expired 62 s ago by the store's clock (jti "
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
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: a link started zanfiro less than 3 s ago, try "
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
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: used links: " + lockPath +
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
                                 " moved to " + aside + "; a new store begun: links issued before it, or up to 60 s "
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
        EXPECT_EQ(logtest::readFile(storePath()), "zanfiro-web-launcher used start links 1\nlast-start none\nreset-at " +
                                                      std::to_string(NOW) + "\n");
        // The link the lost store held, and any other issued up to the skew
        // after the reset, may have been used: refused.
        later();
        EXPECT_EQ(open({"--open-url", used}), 1);
        EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: issued before the store of used links was begun "
                                     "anew, or less than 60 s after: it may have been used (jti used-before-damage-0, "
                                     "user \"42\")");
        // One issued later is new.
        fake::state().now = NOW + 61;
        later();
        EXPECT_EQ(open({"--open-url", "zanfiro-web-launcher://start?token=" +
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
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: used links: " + storePath() + " moved to " + aside +
                                     "; " + storePath() + " cannot be written: fake error 28: every link is refused "
                                     "until a store can be written (jti first-after-damage-0, user \"42\")");
    EXPECT_FALSE(std::filesystem::exists(storePath()));

    // The store is missing beside the one set aside: still lost, whatever
    // link comes, until the new store is written.
    fake::state().now = NOW + 200;
    later();
    const std::string later200 = "zanfiro-web-launcher://start?token=" +
                                 startlinks::sign(keys.a.point, startlinks::header(keys.a.kid),
                                                  startlinks::claims("42", "issued-later-jti-000", NOW + 200));
    EXPECT_EQ(open({"--open-url", later200}), 1);
    EXPECT_NE(logLines().back().find(" cannot be written: fake error 28: every link is refused"), std::string::npos);

    fake::state().replaceFails = false;
    later();
    EXPECT_EQ(open({"--open-url", later200}), 1);
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: used links unreadable, " + storePath() +
                                     " is missing beside " + aside + "; a new store begun: links issued before it, "
                                     "or up to 60 s after, are refused (jti issued-later-jti-000, user \"42\")");
    EXPECT_EQ(logtest::readFile(storePath()), "zanfiro-web-launcher used start links 1\nlast-start none\nreset-at " +
                                                  std::to_string(NOW + 200) + "\n");
    EXPECT_TRUE(fake::state().programStarts.empty());

    // Once every link the reset concerns has expired, the mark goes.
    fake::state().now = NOW + 200 + 421;
    later();
    EXPECT_EQ(open({"--open-url", "zanfiro-web-launcher://start?token=" +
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
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: used links: " + storePath() +
                                     " cannot be written: fake error 28 (jti abcdefghijklmnop0123, user \"42\")");
}

// What the system said is in the line: "cannot be locked" alone leaves the
// user guessing between a full disk, a read-only home and a lost network
// folder.
TEST_F(OpenUrl, FailuresOfTheSystemAreLoggedInItsWords) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;  // part of the last line
    };
    const std::string lockPath = appData + "/zanfiro/log/" + USED_LINKS_LOCK_FILE;
    const std::vector<Case> cases = {
        {"the lock cannot be taken",
         [] { fake::state().tryLock = [](const std::string&) { return platform::FileLock::Attempt::Failed; }; },
         "start link refused: used links: " + lockPath + " cannot be opened or locked: fake error 37"},
        {"no configuration folder for the user's keys",
         [this] {
             fake::state().userConfigFolder.reset();
             writeKeys(machineKeyFile(), startlinks::pemOf(keys.a.point));
         },
         "; no per-user key file: fake error 2"},
        {"no machine-wide folder either",
         [] {
             fake::state().userConfigFolder.reset();
             fake::state().machineConfigFolder.reset();
         },
         "start link refused: no start key: put the owner's start-keys.pem at ; no per-user key file: fake error "
         "2; no machine-wide key file: fake error 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        configure();
        std::filesystem::remove(machineKeyFile());
        c.arrange();
        later();
        open({"--open-url", link()});
        EXPECT_NE(logLines().back().find(c.expected), std::string::npos) << logLines().back();
    }
}

TEST_F(OpenUrl, TokenRefusalsNameTheRuleAndReachNoStore) {
    const std::string expired = "zanfiro-web-launcher://start?token=" +
                                startlinks::sign(keys.a.point, startlinks::header(keys.a.kid),
                                                 startlinks::claims("Zo\xC3\xAB\\\\x", "expired-link-jti-000", NOW - 200));
    EXPECT_EQ(open({"--open-url", expired}), 1);
    // The id "Zoë\x", escaped as page input is.
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: clock: expired 140 s ago (jti expired-link-jti-000, "
                                 "user \"Zo\xC3\xAB\\\\x\")");
    const std::string text = link();
    const std::string tampered = text.substr(0, text.size() - 2) + (text.back() == 'A' ? "BA" : "AA");
    EXPECT_EQ(open({"--open-url", tampered}), 1);
    EXPECT_EQ(logLines().back().find("0|[openUrl] start link refused: signature: does not verify with key "), 0u);
    EXPECT_TRUE(fake::state().lockAttempts.empty());
    EXPECT_FALSE(std::filesystem::exists(storePath()));
    EXPECT_TRUE(fake::state().programStarts.empty());
}

TEST_F(OpenUrl, WithoutAKeyFileEveryLinkIsRefusedWithWhereToPutOne) {
    std::filesystem::remove(userKeyFile());
    EXPECT_EQ(open({"--open-url", link()}), 1);
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: no start key: put the owner's start-keys.pem at " +
                                     userKeyFile() + " or " + machineKeyFile() + " (writable by administrators only)");
    // A file without a usable key counts as none, and says why.
    writeKeys(userKeyFile(), "-----BEGIN PRIVATE KEY-----\nMIGHAgEA\n-----END PRIVATE KEY-----\n");
    EXPECT_EQ(open({"--open-url", link()}), 1);
    EXPECT_NE(logLines().back().find("; " + userKeyFile() + ": holds a private key"), std::string::npos)
        << logLines().back();
    EXPECT_TRUE(fake::state().programStarts.empty());
}

TEST_F(OpenUrl, EachKeyFileCountsOnlyWhenItsKeeperAloneCanChangeIt) {
    const StartKey machine = startlinks::makeKey(0x55, 0x66);
    writeKeys(machineKeyFile(), startlinks::pemOf(machine.point));

    // Asked of the user's file for the user, of the machine's for the
    // administrators.
    std::vector<std::pair<std::string, platform::Keeper>> asked;
    fake::state().judgeTrustedFile = [&](const std::string& path, platform::Keeper keeper, std::string& why) {
        asked.emplace_back(path, keeper);
        if (keeper == platform::Keeper::User) return platform::TrustedRead::Read;
        why = "/etc/zanfiro is writable by group or others";
        return platform::TrustedRead::Untrusted;
    };
    EXPECT_EQ(open({"--open-url", link("42", "machine-key-jti-0000", &machine)}), 1);
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, platform::Keeper>>{
                         {userKeyFile(), platform::Keeper::User}, {machineKeyFile(), platform::Keeper::Administrators}}));
    // The refusal names the files read and the kids they hold, so the owner
    // sees that the installed key is not the signer's.
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: header: unknown kid " + machine.kid + " (" +
                                     userKeyFile() + " holds " + keys.a.kid + ", " + keys.b.kid + "); " +
                                     machineKeyFile() + " ignored: /etc/zanfiro is writable by group or others");
    // The user's own keys still work, and the line says what was ignored.
    EXPECT_EQ(open({"--open-url", link("42", "user-key-jti-0000000")}), 0);
    EXPECT_NE(logLines().back().find("; " + machineKeyFile() + " ignored"), std::string::npos);

    // A user's file that others may change is ignored the same way.
    fake::state().judgeTrustedFile = [](const std::string& path, platform::Keeper keeper, std::string& why) {
        if (keeper == platform::Keeper::Administrators) return platform::TrustedRead::Read;
        why = path + " is writable by group or others";
        return platform::TrustedRead::Untrusted;
    };
    later();
    EXPECT_EQ(open({"--open-url", link("42", "user-key-again-jti-0")}), 1);
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: header: unknown kid " + keys.a.kid + " (" +
                                     machineKeyFile() + " holds " + machine.kid + "); " + userKeyFile() +
                                     " ignored: " + userKeyFile() + " is writable by group or others");
    later();
    EXPECT_EQ(open({"--open-url", link("42", "machine-key-jti-0000", &machine)}), 0);

    // One that cannot be examined or read is passed over, saying why.
    fake::state().judgeTrustedFile = [](const std::string& path, platform::Keeper keeper, std::string& why) {
        if (keeper == platform::Keeper::Administrators) return platform::TrustedRead::Read;
        why = path + " cannot be opened: fake error 13";
        return platform::TrustedRead::Failed;
    };
    later();
    EXPECT_EQ(open({"--open-url", link("42", "machine-only-jti-000", &machine)}), 0);
    EXPECT_NE(logLines().back().find("; " + userKeyFile() + " cannot be opened: fake error 13"), std::string::npos)
        << logLines().back();
}

TEST_F(OpenUrl, KeyFilesAreReadAsPem) {
    const std::string a = startlinks::pemOf(keys.a.point);
    std::string crlf;
    for (char c : startlinks::pemOf(keys.b.point)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const KeyFileRead read = readStartKeys("# the owner's keys\n" + a + "\n" + crlf);
    ASSERT_EQ(read.keys.size(), 2u);
    EXPECT_EQ(read.keys[0].kid, keys.a.kid);
    EXPECT_EQ(read.keys[1].kid, keys.b.kid);
    EXPECT_TRUE(read.problems.empty());

    // Not P-256 (the curve's OID changed), not base64, cut short.
    std::string otherCurve = a;
    const std::size_t at = otherCurve.find('\n') + 1;
    otherCurve[at + 28] = otherCurve[at + 28] == 'A' ? 'B' : 'A';
    const KeyFileRead bad = readStartKeys(otherCurve + "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n" +
                                          "-----BEGIN PUBLIC KEY-----\nAAAA\n");
    EXPECT_TRUE(bad.keys.empty());
    std::vector<std::string> problems;
    for (const Refusal& problem : bad.problems) problems.push_back(problem.why());
    EXPECT_EQ(problems, (std::vector<std::string>{"public key 1 is not a P-256 key", "public key 2 is not base64",
                                                      "public key 3 has no end line"}));
}

// Before, a page that opened refused links over and over grew the log
// without bound: --open-url never rotates, and appended past the limit.
TEST_F(OpenUrl, NeverRotatesTheLogAndStopsAtItsLimitWithOneLineSayingSo) {
    std::filesystem::create_directories(appData + "/zanfiro/log");
    const std::size_t almostFull = static_cast<std::size_t>(LOG_SIZE_LIMIT) - 40;
    logtest::writeFile(logPath(), std::string(almostFull - 1, 'x') + "\n");
    EXPECT_EQ(open({"--open-url", link()}), 0);
    EXPECT_EQ(logLines().back(), "0|log at its 10 MiB limit: start links (--open-url) are not logged until the serving "
                                 "launcher rotates it");
    const std::uintmax_t full = std::filesystem::file_size(logPath());
    EXPECT_GT(full, static_cast<std::uintmax_t>(LOG_SIZE_LIMIT));
    // Nothing more, refused or accepted, and no rotation.
    for (const std::string& text : {std::string("zanfiro-web-launcher://start?token=x.y.z"), link("42", "second-jti-0000000")}) {
        later();
        open({"--open-url", text});
        EXPECT_EQ(std::filesystem::file_size(logPath()), full);
    }
    EXPECT_EQ(fake::state().programStarts.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(logPath() + ".1"));
}

TEST_F(OpenUrl, ALongIdIsCutInTheLogAfterTheJti) {
    // 300 bytes: "\xC3\xAB" pairs after one "a", so byte 256 is inside a character.
    std::string id = "a";
    while (id.size() < 300) id += "\xC3\xAB";
    EXPECT_EQ(open({"--open-url", link(id, "long-id-jti-00000000")}), 0);
    ASSERT_EQ(fake::state().programStarts.size(), 1u);
    EXPECT_EQ(fake::state().programStarts[0].argument, "-w=" + userIdFromLink(id));
    const std::string line = logLines().back();
    EXPECT_EQ(line.find("0|[openUrl] start link accepted (jti long-id-jti-00000000, user \"" + id.substr(0, 255) +
                        "...\"), exePath: /opt/zanfiro/zanfiro, argument: -w=a%C3%AB"),
              0u)
        << line;
}

TEST_F(OpenUrl, AFailedStartIsExitCodeOne) {
    fake::state().programStartSucceeds = false;
    EXPECT_EQ(open({"--open-url", link()}), 1);
    // The system's words say why.
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link accepted (jti abcdefghijklmnop0123, user \"42\"), starting "
                                 "zanfiro error: /opt/zanfiro/zanfiro (fake error 2)");
    fake::state().programFolders.clear();
    later();
    EXPECT_EQ(open({"--open-url", link("42", "second-try-jti-00000")}), 1);
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link accepted (jti second-try-jti-00000, user \"42\"), "
                                 "application path, not found");
}

}  // namespace
