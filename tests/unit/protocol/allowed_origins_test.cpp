// The owner's list of allowed page origins: its text read into origins,
// and a page's origin held against them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "protocol/allowed_origins.h"

namespace zwl {

namespace {

TEST(AllowedOriginsFile, ListsNormalizedOriginsAndReportsInvalidLines) {
    const std::string text =
        "\xEF\xBB\xBF# Pages that may start zanfiro\r\n"  // 1: byte order mark, comment
        "https://shop.example\r\n"                        // 2
        "\r\n"                                            // 3: blank
        "   \t \r\n"                                      // 4: blanks only
        "  http://localhost:8000/   # the test page\r\n"  // 5: slash and trailing comment
        "http://plain.example:80\n"                       // 6: default port, LF only
        "HTTPS://Upper.Example:443/\n"                    // 7
        "https://alt.example:80\n"                        // 8: not the default port of https
        "http://[::1]:80\n"                               // 9
        "shop.example\n"                                  // 10: invalid
        "https://shop.example/path\n"                     // 11: invalid
        "https://shop.example//\n"                        // 12: invalid, one slash only is dropped
        "null\n"                                          // 13: invalid
        "https://a.example https://b.example\n"           // 14: invalid
        "   # indented comment\n"                         // 15
        "https://last.example";                           // 16: no line end
    const AllowedOriginsParse parsed = parseAllowedOrigins(text);
    const std::vector<std::string> expected = {
        "https://shop.example",   "http://localhost:8000", "http://plain.example", "HTTPS://Upper.Example",
        "https://alt.example:80", "http://[::1]",          "https://last.example",
    };
    EXPECT_EQ(parsed.allowed.origins, expected);

    // This is asserted first so the loop below never indexes past the end. Each invalid line keeps
    // its number and its text, without the line end.
    ASSERT_EQ(parsed.invalidLines.size(), 5u);
    const std::vector<std::pair<int, std::string>> invalid = {
        {10, "shop.example"}, {11, "https://shop.example/path"},           {12, "https://shop.example//"},
        {13, "null"},         {14, "https://a.example https://b.example"},
    };
    for (std::size_t i = 0; i < invalid.size(); ++i) {
        EXPECT_EQ(parsed.invalidLines[i].lineNumber, invalid[i].first);
        EXPECT_EQ(parsed.invalidLines[i].text, invalid[i].second);
    }
}

// These texts give no origin and no error. The empty result is what isOriginAllowed treats as
// allowing no page at all.
TEST(AllowedOriginsFile, EmptyOrCommentOnlyFileListsNothing) {
    for (const std::string& text : {std::string(), std::string("\n\n"), std::string("# nobody yet\r\n")}) {
        const AllowedOriginsParse parsed = parseAllowedOrigins(text);
        EXPECT_TRUE(parsed.allowed.origins.empty()) << text;
        EXPECT_TRUE(parsed.invalidLines.empty()) << text;
    }
}

TEST(AllowedOriginsFile, SentOriginIsAllowedOnlyWhenListed) {
    const AllowedOrigins allowed = parseAllowedOrigins(
                                       "https://shop.example/\n"
                                       "http://localhost:8000\n"
                                       "http://plain.example:80\n")
                                       .allowed;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://shop.example", true},
        {"https://SHOP.example", true},
        {"http://localhost:8000", true},
        {"http://plain.example", true},  // the listed :80 was dropped, as the browser drops it
        {"http://shop.example", false},
        {"https://shop.example:8443", false},
        {"http://localhost:8001", false},
        {"http://localhost", false},
        {"https://evil.example", false},
        {"", false},
        {"null", false},
    };
    // Scheme and host are compared without regard to case, and the port exactly. So a sent origin
    // with no port matches only a listed port that was the scheme's default.
    for (const auto& c : cases) EXPECT_EQ(isOriginAllowed(allowed, c.first), c.second) << c.first;
    // A default AllowedOrigins lists nothing, so even a well-formed origin is refused.
    EXPECT_FALSE(isOriginAllowed(AllowedOrigins{}, "https://shop.example"));
}

}  // namespace

}  // namespace zwl
