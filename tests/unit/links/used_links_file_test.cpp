// The store of used links' text: its parser takes exactly what its writer
// writes. Before, it also took numbers its writer never writes ("007",
// "-0", "+5") and any bytes as a jti.
#include "links/used_links_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zwl {

namespace {

// Every written text begins with this line; any other first line is refused.
const std::string HEAD = "zanfiro-web-launcher used start links 1\n";

TEST(UsedLinksFile, WhatTheWriterWritesIsReadBackAsItWas) {
    UsedLinks store;
    // An unstarted store writes "last-start none" and no reset-at line.
    EXPECT_EQ(writeUsedLinks(store), HEAD + "last-start none\n");
    store.started = true;
    store.lastStartMs = 1000000;
    store.reset = true;
    store.resetAt = -5;
    // The extremes are the int64 minimum as an exp and a jti of 64 characters, the longest
    // accepted.
    store.links = {{1338534367, "abcdefghijklmnop0123"}, {-9223372036854775807LL - 1, std::string(64, '_')}};
    const std::string text = writeUsedLinks(store);
    EXPECT_EQ(text,
              HEAD +
                  "last-start 1000000\nreset-at -5\n1338534367 abcdefghijklmnop0123\n-9223372036854775808 " +
                  std::string(64, '_') + "\n");
    UsedLinks read;
    ASSERT_TRUE(parseUsedLinks(text, read));
    // Writing what was parsed gives back the same text byte for byte.
    EXPECT_EQ(writeUsedLinks(read), text);
    EXPECT_EQ(read.links.size(), 2u);
    EXPECT_TRUE(read.reset);
    EXPECT_EQ(read.resetAt, -5);
}

TEST(UsedLinksFile, AnythingTheWriterNeverWritesIsRefused) {
    const std::string link = "1338534367 abcdefghijklmnop0123\n";
    // Each case breaks one rule of the written form: the header, line order, the number form, jti
    // length (15 and 65 are refused where 20 and 64 pass), jti characters, a duplicate jti, or a
    // CR.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"another first line", "zanfiro-web-launcher used start links 2\nlast-start none\n"},
        {"no last-start", HEAD},
        {"cut short", HEAD + "last-start none"},
        {"a leading zero", HEAD + "last-start 007\n"},
        {"minus zero", HEAD + "last-start -0\n"},
        {"a plus", HEAD + "last-start +5\n"},
        {"a blank", HEAD + "last-start  5\n"},
        {"too large for 64 bits", HEAD + "last-start 9223372036854775808\n"},
        {"reset-at twice", HEAD + "last-start none\nreset-at 5\nreset-at 5\n"},
        {"reset-at after a link", HEAD + "last-start none\n" + link + "reset-at 5\n"},
        {"a jti of 15 characters", HEAD + "last-start none\n1338534367 abcdefghijklmno\n"},
        {"a jti of 65 characters", HEAD + "last-start none\n1338534367 " + std::string(65, 'a') + "\n"},
        {"a jti with a blank", HEAD + "last-start none\n1338534367 abcdefghij klmnop0123\n"},
        {"a jti with a dot", HEAD + "last-start none\n1338534367 abcdefghij.klmnop0123\n"},
        {"a jti twice", HEAD + "last-start none\n" + link + link},
        {"a carriage return", HEAD + "last-start none\r\n"},
    };
    for (const auto& [name, text] : cases) {
        UsedLinks read;
        // The preset 42 checks that a refused parse leaves the store as it was.
        read.lastStartMs = 42;
        EXPECT_FALSE(parseUsedLinks(text, read)) << name;
        EXPECT_EQ(read.lastStartMs, 42) << name << ": a refused text changed the store";
    }
    // At most 256 links.
    std::string full = HEAD + "last-start none\n";
    // Adding 100000 gives each jti six digits, so all 256 are distinct and the same length; a
    // 257th entry is refused.
    for (int i = 0; i < 256; ++i) full += "1 link-number-" + std::to_string(100000 + i) + "\n";
    UsedLinks read;
    EXPECT_TRUE(parseUsedLinks(full, read));
    EXPECT_FALSE(parseUsedLinks(full + "1 one-link-too-many-jti\n", read));
}

}  // namespace

}  // namespace zwl
