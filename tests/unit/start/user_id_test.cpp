// The user id as the desktop program gets it from a page: as the web
// client encoded it, whatever bytes it holds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "start/user_id.h"

namespace zwl {

namespace {

// Bytes that no browser sends (they are not UTF-8) reach the program as a
// browser would have sent them, percent-encoded; valid UTF-8 in any script,
// and ids a browser encoded already, go through unchanged.
TEST(UserIdArgument, BytesThatAreNotUtf8ArePercentEncoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"42", "42"},
        {"Zo%C3%AB", "Zo%C3%AB"},
        {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},  // Иван
        {"\xE5\xBC\xA0\xF0\x9F\x98\x80", "\xE5\xBC\xA0\xF0\x9F\x98\x80"},          // 张 and U+1F600
        {"\x01 a\x7F", "\x01 a\x7F"},
        {"Zo\xEB", "Zo%EB"},     // Latin-1
        {"\xFF\xFE", "%FF%FE"},  // never in UTF-8
        {"\xC3", "%C3"},         // cut short at the end
        {"\xE2\x82"
         "A",
         "%E2%82A"},                           // cut short by an ASCII byte
        {"\xC0\xAF", "%C0%AF"},                // overlong "/"
        {"\xE0\x80\xAF", "%E0%80%AF"},         // overlong, three bytes
        {"\xED\xA0\x80", "%ED%A0%80"},         // a surrogate
        {"\xF4\x90\x80\x80", "%F4%90%80%80"},  // above U+10FFFF
        {"\x80\xD0\x98", "%80\xD0\x98"},       // a lone continuation byte, then И
    };
    for (const auto& c : cases) EXPECT_EQ(userIdFromPage(c.first), c.second) << c.first;
}

}  // namespace

}  // namespace zwl
