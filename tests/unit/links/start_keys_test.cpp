// The owner's key files: each counts only when its keeper alone can change
// it, and their text is read as PEM.
#include "links/start_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake/fake_platform.h"
#include "unit/open_url_fixture.h"
#include "unit/start_link_support.h"

namespace zwl {

namespace {

using namespace openurltest;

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
                         {userKeyFile(), platform::Keeper::User},
                         {machineKeyFile(), platform::Keeper::Administrators}}));
    // The refusal names the files read and the kids they hold, so the owner
    // sees that the installed key is not the signer's.
    EXPECT_EQ(logLines().back(), "0|[openUrl] start link refused: header: unknown kid " + machine.kid + " (" +
                                     userKeyFile() + " holds " + keys.a.kid + ", " + keys.b.kid + "); " +
                                     machineKeyFile() +
                                     " ignored: /etc/zanfiro is writable by group or others");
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
    EXPECT_NE(logLines().back().find("; " + userKeyFile() + " cannot be opened: fake error 13"),
              std::string::npos)
        << logLines().back();
}

TEST_F(OpenUrl, KeyFilesAreReadAsPem) {
    const std::string a = startlinks::pemOf(keys.a.point);
    std::string crlf;
    for (char c : startlinks::pemOf(keys.b.point))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const KeyFileRead read = readStartKeys("# the owner's keys\n" + a + "\n" + crlf);
    ASSERT_EQ(read.keys.size(), 2u);
    EXPECT_EQ(read.keys[0].kid, keys.a.kid);
    EXPECT_EQ(read.keys[1].kid, keys.b.kid);
    EXPECT_TRUE(read.problems.empty());

    // Not P-256 (the curve's OID changed), not base64, cut short.
    std::string otherCurve = a;
    const std::size_t at = otherCurve.find('\n') + 1;
    otherCurve[at + 28] = otherCurve[at + 28] == 'A' ? 'B' : 'A';
    const KeyFileRead bad =
        readStartKeys(otherCurve + "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n" +
                      "-----BEGIN PUBLIC KEY-----\nAAAA\n");
    EXPECT_TRUE(bad.keys.empty());
    std::vector<std::string> problems;
    for (const Refusal& problem : bad.problems) problems.push_back(problem.why());
    EXPECT_EQ(problems,
              (std::vector<std::string>{"public key 1 is not a P-256 key", "public key 2 is not base64",
                                        "public key 3 has no end line"}));
}

}  // namespace

}  // namespace zwl
