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
#include "links/user_id.h"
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
        EXPECT_EQ("-w=" + encodeUserId(id), argument) << id;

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
        std::string read, refusal;
        const bool ok = readStartLink(c.link, read, refusal);
        EXPECT_EQ(ok, c.refusal.empty()) << c.link.substr(0, 80);
        EXPECT_EQ(refusal, c.refusal) << c.link.substr(0, 80);
    }
    // And as the process sees them: refused, nothing started.
    EXPECT_EQ(open({"--open-url", cases[16].link}), 1);
    EXPECT_TRUE(fake::state().programStarts.empty());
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

TEST_F(OpenUrl, TheStoreKeepsUnexpiredLinksOnlyAndAtMost256) {
    ASSERT_EQ(open({"--open-url", link("42", "kept-link-jti-000000")}), 0);
    std::string store = logtest::readFile(storePath());
    EXPECT_EQ(store, "zanfiro-web-launcher used start links 1\nlast-start 1000000\n" + std::to_string(NOW + 60) +
                         " kept-link-jti-000000\n");

    // Entries past exp + 60 s go; those a calendar set back could never
    // accept again go too; the rest stay.
    logtest::writeFile(storePath(), "zanfiro-web-launcher used start links 1\nlast-start 5\n" +
                                        std::to_string(NOW - 61) + " gone-expired-jti-000\n" +
                                        std::to_string(NOW - 60) + " kept-in-skew-jti-000\n" +
                                        std::to_string(NOW + 361) + " gone-future-jti-0000\n");
    later();
    ASSERT_EQ(open({"--open-url", link("42", "another-link-jti-000")}), 0);
    store = logtest::readFile(storePath());
    EXPECT_EQ(store, "zanfiro-web-launcher used start links 1\nlast-start 1003000\n" + std::to_string(NOW - 60) +
                         " kept-in-skew-jti-000\n" + std::to_string(NOW + 60) + " another-link-jti-000\n");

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

TEST_F(OpenUrl, AnUnreadableStoreIsSetAsideAndOnlyThisLinkIsRefused) {
    for (const std::string& damaged :
         {std::string("garbage"), std::string("zanfiro-web-launcher used start links 1\nlast-start 5\n1 x"),
          std::string("zanfiro-web-launcher used start links 1\nlast-start soon\n")}) {
        std::filesystem::create_directories(appData + "/zanfiro/log");
        logtest::writeFile(storePath(), damaged);
        later();
        EXPECT_EQ(open({"--open-url", link("42", "after-damage-jti-000")}), 1);
        EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: used links unreadable, " + storePath() +
                                         " moved to " + storePath() + ".unreadable (jti after-damage-jti-000, "
                                         "user \"42\")");
        EXPECT_EQ(logtest::readFile(storePath() + ".unreadable"), damaged);
        later();
        EXPECT_EQ(open({"--open-url", link("42", "after-damage-jti-000")}), 0);
        std::filesystem::remove(storePath());
    }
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

TEST_F(OpenUrl, TheMachineWideKeyFileCountsOnlyWhenOnlyAdministratorsCanChangeIt) {
    const StartKey machine = startlinks::makeKey(0x55, 0x66);
    writeKeys(machineKeyFile(), startlinks::pemOf(machine.point));

    fake::state().adminOnly = [](const std::string&, std::string& why) {
        why = "/etc/zanfiro is writable by group or others";
        return platform::AdminOnly::No;
    };
    EXPECT_EQ(open({"--open-url", link("42", "machine-key-jti-0000", &machine)}), 1);
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: header: unknown kid " + machine.kid + "; " +
                                     machineKeyFile() + " ignored: /etc/zanfiro is writable by group or others");
    // The user's own keys still work, and the line says what was ignored.
    EXPECT_EQ(open({"--open-url", link("42", "user-key-jti-0000000")}), 0);
    EXPECT_NE(logLines().back().find("; " + machineKeyFile() + " ignored"), std::string::npos);

    std::string asked;
    fake::state().adminOnly = [&asked](const std::string& file, std::string&) {
        asked = file;
        return platform::AdminOnly::Yes;
    };
    later();
    EXPECT_EQ(open({"--open-url", link("42", "machine-key-jti-0000", &machine)}), 0);
    EXPECT_EQ(asked, machineKeyFile());
    // Machine-wide alone is enough.
    std::filesystem::remove(userKeyFile());
    later();
    EXPECT_EQ(open({"--open-url", link("42", "machine-only-jti-000", &machine)}), 0);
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
    EXPECT_EQ(bad.problems, (std::vector<std::string>{"public key 1 is not a P-256 key", "public key 2 is not base64",
                                                      "public key 3 has no end line"}));
}

TEST_F(OpenUrl, NeverRotatesTheLog) {
    std::filesystem::create_directories(appData + "/zanfiro/log");
    {
        std::ofstream full(logPath(), std::ios::binary);
        full << std::string(static_cast<std::size_t>(LOG_SIZE_LIMIT), 'x');
    }
    EXPECT_EQ(open({"--open-url", link()}), 0);
    EXPECT_FALSE(std::filesystem::exists(logPath() + ".1"));
    EXPECT_GT(std::filesystem::file_size(logPath()), static_cast<std::uintmax_t>(LOG_SIZE_LIMIT));
}

TEST_F(OpenUrl, ALongIdIsCutInTheLogAfterTheJti) {
    // 300 bytes: "\xC3\xAB" pairs after one "a", so byte 256 is inside a character.
    std::string id = "a";
    while (id.size() < 300) id += "\xC3\xAB";
    EXPECT_EQ(open({"--open-url", link(id, "long-id-jti-00000000")}), 0);
    ASSERT_EQ(fake::state().programStarts.size(), 1u);
    EXPECT_EQ(fake::state().programStarts[0].argument, "-w=" + encodeUserId(id));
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
