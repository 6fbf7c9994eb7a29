// zanfiroWebLauncher --open-url <link> on the fake platform: the role taken
// on the first argument, the one link, the refusals and notes of the door,
// the start of zanfiro and the one log line. The link's form, the key files
// and the store of used links are tested beside their sources in
// tests/unit/links/.
#include "app/open_url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "links/used_links.h"
#include "log/log.h"
#include "start/user_id.h"
#include "unit/log_test_support.h"
#include "unit/open_url_fixture.h"
#include "unit/start_link_support.h"

namespace zwl {

namespace {

using namespace openurltest;
using startlinks::NOW;

TEST_F(OpenUrl, GoodLinkStartsZanfiroOnceAsTheServerDoesAndLogsOneLine) {
    const std::string text = link("42", "Ab_-0123456789abcdef");
    EXPECT_EQ(open({"--open-url", text}), 0);

    ASSERT_EQ(fake::state().programStarts.size(), 1u);
    EXPECT_EQ(fake::state().programStarts[0].file, "/opt/zanfiro/zanfiro");
    EXPECT_EQ(fake::state().programStarts[0].argument, "-w=42");
    EXPECT_EQ(fake::state().programStarts[0].directory, "/opt/zanfiro/");
    EXPECT_EQ(logLines(),
              std::vector<std::string>{"0|[openUrl] start link accepted (jti Ab_-0123456789abcdef, user "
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
        {"-kill before the link",
         {"--open-url", "-kill", good},
         "--open-url takes exactly one link, 2 given"},
        {"no link", {"--open-url"}, "--open-url takes exactly one link, 0 given"},
        {"two links", {"--open-url", good, good}, "--open-url takes exactly one link, 2 given"},
        {"a second --open-url",
         {"--open-url", "--open-url", good},
         "--open-url takes exactly one link, 2 given"},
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
        EXPECT_EQ(logLines(), std::vector<std::string>{"0|[openUrl] start link refused: " + c.line})
            << c.name;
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

// Before, the names of header and claims members reached the refusal raw:
// a link that needs no key left a second line that read like an accepted
// link, and a NUL cut its line short.
TEST_F(OpenUrl, WhateverALinkHoldsEachLineItLeavesIsOneLineWithoutControlBytes) {
    const std::string forged =
        "\\n[2026-01-01 00:00:00] [openUrl] start link accepted (jti forged, user \\\"admin\\\")";
    const std::string good = "\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + keys.a.kid + "\"";
    auto unsigned_ = [](const std::string& header) {
        return "zanfiro-web-launcher://start?token=" + encodeBase64Url(header) + ".e30.AAAA";
    };
    auto signed_ = [this, &good](const std::string& claims) {
        return "zanfiro-web-launcher://start?token=" +
               startlinks::sign(keys.a.point, "{" + good + "}", claims);
    };
    const std::string claimsHead = "\"aud\":\"zanfiro-web-launcher\",\"iat\":" + std::to_string(NOW) +
                                   ",\"exp\":" + std::to_string(NOW + 60) + ",\"jti\":\"";
    struct Case {
        const char* name;
        std::string link;
        std::string start;  // the line's text after the stamp, up to where the link's text begins
    };
    const std::vector<Case> cases = {
        {"a header member whose name forges an accepted line",
         unsigned_("{" + good + ",\"x" + forged + "\":1}"),
         "[openUrl] start link refused: header: unexpected member \"x\\n[2026-01-01 00:00:00] [openUrl] "
         "start link "
         "accepted (jti forge\"..."},
        {"NUL, CR, DEL, ESC and a tab in a header member's name",
         unsigned_("{" + good + ",\"a\\u0000b\\rc\\u007fd\\u001be\\tf\":1}"),
         "[openUrl] start link refused: header: unexpected member \"a\\x00b\\rc\\x7fd\\x1be\\tf\""},
        {"a name twice deep inside the header", unsigned_("{" + good + ",\"x\":[{\"n\\n1\":1,\"n\\n1\":2}]}"),
         "[openUrl] start link refused: header: member \"n\\n1\" twice"},
        {"a long name of line ends",
         unsigned_("{" + good + ",\"" +
                   [] {
                       std::string name;
                       for (int i = 0; i < 500; ++i) name += "\\n";
                       return name;
                   }() +
                   "\":1}"),
         "[openUrl] start link refused: header: unexpected member \"" +
             [] {
                 std::string shown;
                 for (int i = 0; i < 64; ++i) shown += "\\n";
                 return shown;
             }() +
             "\"..."},
        {"an unknown kid of control bytes",
         unsigned_("{\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"a\\nb\\u0000\"}"),
         "[openUrl] start link refused: header: unknown kid a?b? ("},
        {"a signed claims member",
         signed_("{" + claimsHead + "claims-member-jti-00\",\"sub\":\"42\",\"x" + forged + "\":1}"),
         "[openUrl] start link refused: claims: unexpected member \"x\\n[2026-01-01"},
        {"a signed claims member twice",
         signed_("{" + claimsHead + "claims-twice-jti-000\",\"sub\":\"42\",\"y\\r\":1,\"y\\r\":1}"),
         "[openUrl] start link refused: claims: member \"y\\r\" twice"},
        {"a signed id holding a line end",
         signed_("{" + claimsHead + "sub-control-jti-0000\",\"sub\":\"4\\n2\"}"),
         "[openUrl] start link refused: claims: sub holds a control character (jti sub-control-jti-0000, "
         "user \"4\\n2\")"},
        {"an accepted link's origin",
         signed_("{" + claimsHead + "origin-forged-jti-000\",\"sub\":\"42\",\"origin\":\"https://a" + forged +
                 "\"}"),
         "[openUrl] start link accepted (jti origin-forged-jti-000, user \"42\", origin "
         "https://a\\n[2026-01-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        later();
        const std::string before =
            std::filesystem::exists(logPath()) ? logtest::readFile(logPath()) : std::string();
        open({"--open-url", c.link});
        const std::string added = logtest::readFile(logPath()).substr(before.size());
        ASSERT_FALSE(added.empty());
        EXPECT_EQ(added.find('\n'), added.size() - 1) << added;
        for (std::size_t i = 0; i + 1 < added.size(); ++i) {
            const unsigned char byte = static_cast<unsigned char>(added[i]);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f)
                << "byte " << int(byte) << " at " << i << " of " << added;
        }
        EXPECT_EQ(added.compare(22, c.start.size(), c.start), 0) << added;
    }
    // Only the one signed, well-formed link started zanfiro.
    EXPECT_EQ(fake::state().programStarts.size(), 1u);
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
         [] {
             fake::state().tryLock = [](const std::string&) { return platform::FileLock::Attempt::Failed; };
         },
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
         "start link refused: no start key: put the owner's start-keys.pem at ; no per-user key file: fake "
         "error "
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
    const std::string expired =
        "zanfiro-web-launcher://start?token=" +
        startlinks::sign(keys.a.point, startlinks::header(keys.a.kid),
                         startlinks::claims("Zo\xC3\xAB\\\\x", "expired-link-jti-000", NOW - 200));
    EXPECT_EQ(open({"--open-url", expired}), 1);
    // The id "Zoë\x", escaped as page input is.
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: clock: expired 140 s ago (jti expired-link-jti-000, "
              "user \"Zo\xC3\xAB\\\\x\")");
    const std::string text = link();
    const std::string tampered = text.substr(0, text.size() - 2) + (text.back() == 'A' ? "BA" : "AA");
    EXPECT_EQ(open({"--open-url", tampered}), 1);
    EXPECT_EQ(logLines().back().find("0|[openUrl] start link refused: signature: does not verify with key "),
              0u);
    EXPECT_TRUE(fake::state().lockAttempts.empty());
    EXPECT_FALSE(std::filesystem::exists(storePath()));
    EXPECT_TRUE(fake::state().programStarts.empty());
}

TEST_F(OpenUrl, WithoutAKeyFileEveryLinkIsRefusedWithWhereToPutOne) {
    std::filesystem::remove(userKeyFile());
    EXPECT_EQ(open({"--open-url", link()}), 1);
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link refused: no start key: put the owner's start-keys.pem at " +
                  userKeyFile() + " or " + machineKeyFile() + " (writable by administrators only)");
    // A file without a usable key counts as none, and says why.
    writeKeys(userKeyFile(), "-----BEGIN PRIVATE KEY-----\nMIGHAgEA\n-----END PRIVATE KEY-----\n");
    EXPECT_EQ(open({"--open-url", link()}), 1);
    EXPECT_NE(logLines().back().find("; " + userKeyFile() + ": holds a private key"), std::string::npos)
        << logLines().back();
    EXPECT_TRUE(fake::state().programStarts.empty());
}

// Before, a page that opened refused links over and over grew the log
// without bound: --open-url never rotates, and appended past the limit.
TEST_F(OpenUrl, NeverRotatesTheLogAndStopsAtItsLimitWithOneLineSayingSo) {
    std::filesystem::create_directories(appData + "/zanfiro/log");
    const std::size_t almostFull = static_cast<std::size_t>(LOG_SIZE_LIMIT) - 40;
    logtest::writeFile(logPath(), std::string(almostFull - 1, 'x') + "\n");
    EXPECT_EQ(open({"--open-url", link()}), 0);
    EXPECT_EQ(logLines().back(),
              "0|log at its 10 MiB limit: start links (--open-url) are not logged until the serving "
              "launcher rotates it");
    const std::uintmax_t full = std::filesystem::file_size(logPath());
    EXPECT_GT(full, static_cast<std::uintmax_t>(LOG_SIZE_LIMIT));
    // Nothing more, refused or accepted, and no rotation.
    for (const std::string& text :
         {std::string("zanfiro-web-launcher://start?token=x.y.z"), link("42", "second-jti-0000000")}) {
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
    EXPECT_EQ(line.find("0|[openUrl] start link accepted (jti long-id-jti-00000000, user \"" +
                        id.substr(0, 255) + "...\"), exePath: /opt/zanfiro/zanfiro, argument: -w=a%C3%AB"),
              0u)
        << line;
}

TEST_F(OpenUrl, AFailedStartIsExitCodeOne) {
    fake::state().programStartSucceeds = false;
    EXPECT_EQ(open({"--open-url", link()}), 1);
    // The system's words say why.
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link accepted (jti abcdefghijklmnop0123, user \"42\"), starting "
              "zanfiro error: /opt/zanfiro/zanfiro (fake error 2)");
    fake::state().programFolders.clear();
    later();
    EXPECT_EQ(open({"--open-url", link("42", "second-try-jti-00000")}), 1);
    EXPECT_EQ(logLines().back(),
              "0|[openUrl] start link accepted (jti second-try-jti-00000, user \"42\"), "
              "application path, not found");
}

}  // namespace

}  // namespace zwl
