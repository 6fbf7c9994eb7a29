#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/origin.h"

namespace zwl {

namespace {

TEST(SerializedOrigin, AcceptsWhatBrowsersSend) {
    const std::vector<std::string> origins = {
        "http://localhost:8000",
        "https://shop.example.com",
        "https://public.test:8443",
        "http://127.0.0.1:5561",
        "http://0.0.0.0",
        "http://255.255.255.255:65535",
        "https://[::1]:8443",
        "http://[2001:db8::7]",
        "http://[1:2:3:4:5:6:7:8]",
        "http://[::ffff:192.168.0.1]",
        "https://xn--bcher-kva.example",
        "http://my_host-1.local",
        "chrome-extension://abcdefghijklmnop",
        "HTTPS://Shop.Example.COM",
        "http://a:1",
    };
    for (const std::string& origin : origins) EXPECT_TRUE(isSerializedOrigin(origin)) << origin;
}

TEST(SerializedOrigin, RejectsEverythingElse) {
    const std::vector<std::string> texts = {
        "",
        "null",
        "localhost:8000",       // no scheme
        "//localhost",          // empty scheme
        "1http://a",            // scheme starts with a digit
        "ht_tp://a",            // "_" is not a scheme character
        "http:/a",              // one slash
        "http://",              // no host
        "http://:80",           // no host before the port
        "http://a/",            // trailing slash
        "http://a/path",        // path
        "http://a?x=1",         // query
        "http://a#top",         // fragment
        "http://user@a",        // user info
        "http://user:pw@a:80",  // user info with a password
        "http://a:",            // empty port
        "http://a:65536",       // port too large
        "http://a:123456",      // six digits
        "http://a:8a",          // not a number
        "http://a:-1",
        "http://a:80:81",  // two ports
        "http://a..b",     // empty label
        "http://.a",
        "http://a.",   // trailing dot
        "http://a b",  // blank inside
        " http://a",   // blank outside (callers trim)
        "http://a ",
        "http://a\tb",                   // tab
        std::string("http://a\0b", 10),  // NUL
        "http://a\x01",                  // control byte
        "http://\xC3\xA4.example",       // not punycode
        "http://1.2.3",                  // numeric last label, not a dotted quad
        "http://256.1.1.1",
        "http://01.2.3.4",  // leading zero
        "http://1.2.3.4.5",
        "http://[::1",  // open bracket
        "http://::1",   // IPv6 without brackets
        "http://[]",
        "http://[:::1]",
        "http://[1::2::3]",            // two gaps
        "http://[1:2:3:4:5:6:7:8:9]",  // nine groups
        "http://[1:2:3:4:5:6:7]",      // seven groups, no gap
        "http://[12345::1]",           // group too long
        "http://[g::1]",               // not hex
        "http://[::1]x",               // text after the bracket
        "http://[::1]:",
        "http://[::256.1.1.1]",                                      // bad embedded IPv4
        std::string("http://") + std::string(64, 'a') + ".example",  // label too long
    };
    for (const std::string& text : texts) EXPECT_FALSE(isSerializedOrigin(text)) << text;
}

TEST(SerializedOrigin, LongestNameAndLabelStillPass) {
    const std::string label(63, 'a');
    EXPECT_TRUE(isSerializedOrigin("http://" + label + ".example"));
    // 4 labels of 63 and one dot each: 255 bytes, over the limit of 253.
    const std::string tooLong = label + "." + label + "." + label + "." + label;
    EXPECT_FALSE(isSerializedOrigin("http://" + tooLong));
    EXPECT_TRUE(isSerializedOrigin("http://" + tooLong.substr(0, 253)));
}

struct MatchCase {
    std::string listed;
    std::string sent;
    bool matches;
};

TEST(OriginMatches, SchemeAndHostIgnoreCasePortIsExact) {
    const std::vector<MatchCase> cases = {
        {"https://shop.example", "https://shop.example", true},
        {"HTTPS://Shop.Example", "https://shop.example", true},
        {"https://shop.example", "HTTPS://SHOP.EXAMPLE", true},
        {"http://[::ABCD]:80", "http://[::abcd]:80", true},
        {"http://localhost:8000", "http://localhost:8000", true},
        {"http://localhost:8000", "http://localhost:8001", false},
        {"http://localhost:8000", "http://localhost", false},
        {"http://localhost", "http://localhost:80",
         false},  // default ports are dropped from the list, not here
        {"http://shop.example", "https://shop.example", false},
        {"https://shop.example", "https://www.shop.example", false},
        {"https://shop.example", "https://shop.example.evil.test", false},
        {"https://shop.example", "https://shop.exampl", false},
        {"https://shop.example", "", false},
        {"", "", false},
        {"null", "null", false},
        {"https://shop.example/", "https://shop.example/", false},  // not origins
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(originMatches(c.listed, c.sent), c.matches) << c.listed << " vs " << c.sent;
    }
}

}  // namespace

}  // namespace zwl
