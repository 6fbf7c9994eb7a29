// The start link's form: which texts are a zanfiro-web-launcher://start
// link with one token, and the refusal of each other one.
#include "links/start_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "unit/open_url_fixture.h"
#include "unit/start_link_support.h"

namespace zwl {

namespace {

using namespace openurltest;

TEST_F(OpenUrl, HostileLinks) {
    // A valid token signed with key a for user "42", so that only the link's form decides each
    // case.
    const std::string token =
        startlinks::sign(keys.a.point, startlinks::header(keys.a.kid), startlinks::claims("42"));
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
        {"zanfiro-web-launcher://start?token=" + token + "\" -kill",
         "link: a character outside [A-Za-z0-9_.-] in the token"},
        {"zanfiro-web-launcher://start?token=" + token + " -kill",
         "link: a character outside [A-Za-z0-9_.-] in the token"},
        {"zanfiro-web-launcher://start?token=" + token + "#x",
         "link: a character outside [A-Za-z0-9_.-] in the token"},
        {"zanfiro-web-launcher://start?token=" + token + "=",
         "link: a character outside [A-Za-z0-9_.-] in the token"},
        {"zanfiro-web-launcher://start?token=" + token + "\n",
         "link: a character outside [A-Za-z0-9_.-] in the token"},
        {"zanfiro-web-launcher://start?token=" + std::string(4096 - 35, 'a'), ""},
        {"zanfiro-web-launcher://start?token=" + std::string(4096 - 35 + 1, 'a'),
         "link: longer than 4096 bytes"},
    };
    // readStartLink judges only form, so the token of 'a's is accepted; an accepted link has an
    // empty why.
    for (const Case& c : cases) {
        std::string read;
        const Refusal refusal = readStartLink(c.link, read);
        // Messages show only the first 80 bytes because links run to 4 KiB.
        EXPECT_EQ(refusal.refused(), !c.refusal.empty()) << c.link.substr(0, 80);
        EXPECT_EQ(refusal.why(), c.refusal) << c.link.substr(0, 80);
    }
    // And as the process sees them: refused, nothing started.
    EXPECT_EQ(open({"--open-url", cases[16].link}), 1);
    EXPECT_TRUE(fake::state().programStarts.empty());
}

}  // namespace

}  // namespace zwl
