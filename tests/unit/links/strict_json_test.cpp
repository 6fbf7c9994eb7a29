// The strict JSON reader on its own: what it refuses, and what it keeps of
// an object it reads (the top level's members, in order, each as a string,
// an integer or a kind).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "links/strict_json.h"

namespace zwl {

namespace {

// Every case is refused: malformed text yields "not JSON", well-formed JSON that is not an object
// yields "not a JSON object", and a name repeated within one object, at any depth, is named.
TEST(StrictJson, RefusesWhatIsNotExactlyOneObjectWithNamesOnce) {
    struct Case {
        const char* name;
        std::string text;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"empty", "", "not JSON"},
        {"blank", " \n", "not JSON"},
        {"truncated", "{\"a\":1", "not JSON"},
        {"two objects", "{}{}", "not JSON"},
        {"a value after the object", "{\"a\":1} 2", "not JSON"},
        {"a byte order mark first", "\xEF\xBB\xBF{}", "not JSON"},
        {"a comment", "{/* */}", "not JSON"},
        {"a trailing comma", "{\"a\":1,}", "not JSON"},
        {"single quotes", "{'a':1}", "not JSON"},
        {"a raw control byte in a string", "{\"a\":\"x\ny\"}", "not JSON"},
        {"invalid UTF-8 in a string", "{\"a\":\"\xC3\x28\"}", "not JSON"},
        {"invalid UTF-8 in a name", "{\"\xFF\":1}", "not JSON"},
        {"an overlong encoding", "{\"a\":\"\xC0\xAF\"}", "not JSON"},
        {"an array", "[1]", "not a JSON object"},
        {"a string", "\"{}\"", "not a JSON object"},
        {"a number", "42", "not a JSON object"},
        {"null", "null", "not a JSON object"},
        {"a name twice", "{\"a\":1,\"a\":1}", "member \"a\" twice"},
        {"a name twice, nested", "{\"o\":{\"b\":1,\"b\":2}}", "member \"b\" twice"},
        {"a name twice, in an object in an array", "{\"l\":[{\"c\":1,\"c\":2}]}", "member \"c\" twice"},
        {"a name twice, written as an escape", "{\"a\":1,\"\\u0061\":2}", "member \"a\" twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonObject object;
        const Refusal refusal = readStrictJsonObject(c.text, object);
        EXPECT_TRUE(refusal.refused());
        EXPECT_EQ(refusal.why(), c.why);
    }
}

// The same name in two different objects is no duplicate, and neither is a
// nested member that shares a top-level name.
TEST(StrictJson, KeepsTheTopLevelMembersInOrderWithTheirKinds) {
    // "big" is the int64 maximum and "over" is one past it; the names inside "o" and "l" reuse
    // top-level names without being duplicates.
    const std::string text =
        "{ \"s\" : \"caf\\u00e9\\n\", \"i\":-42, \"big\":9223372036854775807, \"over\":9223372036854775808,"
        "\"f\":1.5, \"e\":1e3, \"t\":true, \"n\":null, \"o\":{\"s\":\"inner\",\"i\":7}, "
        "\"l\":[{\"s\":1},{\"s\":2}] }";
    JsonObject object;
    const Refusal refusal = readStrictJsonObject(text, object);
    ASSERT_FALSE(refusal.refused()) << refusal.why();

    using Kind = JsonMember::Kind;
    struct Expected {
        const char* name;
        Kind kind;
        std::string text;
        std::int64_t integer;
    };
    // Integers that fit in int64 are Integer, while overflow, fractions and exponents are Number
    // with integer 0; true, null, objects and arrays are Other; text is kept only for strings,
    // decoded to UTF-8.
    const std::vector<Expected> expected = {
        {"s", Kind::String, "caf\xC3\xA9\n", 0},
        {"i", Kind::Integer, "", -42},
        {"big", Kind::Integer, "", std::numeric_limits<std::int64_t>::max()},
        {"over", Kind::Number, "", 0},
        {"f", Kind::Number, "", 0},
        {"e", Kind::Number, "", 0},
        {"t", Kind::Other, "", 0},
        {"n", Kind::Other, "", 0},
        {"o", Kind::Other, "", 0},
        {"l", Kind::Other, "", 0},
    };
    ASSERT_EQ(object.members.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const JsonMember& member = object.members[i];
        EXPECT_EQ(member.name, expected[i].name);
        EXPECT_EQ(member.kind, expected[i].kind);
        EXPECT_EQ(member.text, expected[i].text);
        EXPECT_EQ(member.integer, expected[i].integer);
        // find returns a pointer into members, so the check compares identity, not equal values.
        EXPECT_EQ(object.find(expected[i].name), &member);
    }
    // find searches only top-level names: "inner" appears only as a nested value.
    EXPECT_EQ(object.find("inner"), nullptr);
    EXPECT_EQ(object.find(""), nullptr);

    // An empty object is accepted and has no members.
    JsonObject empty;
    EXPECT_FALSE(readStrictJsonObject("{}", empty).refused());
    EXPECT_TRUE(empty.members.empty());
}

}  // namespace

}  // namespace zwl
