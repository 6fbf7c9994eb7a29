// The body of an answer: the JSON of a status, its escaping, and the
// callback names that may wrap it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/request_params.h"
#include "protocol/response_body.h"

namespace zwl {

namespace {

// One row of the status table: the status handed to buildResponseBody, and the result and message
// strings expected inside the nested response object.
struct StatusCase {
    AppStatus status;
    std::string result;
    std::string message;
};

// All three statuses share one request, so only the result and message fields differ between rows.
// Note the space after "request-type": in the expected text, which every body carries.
TEST(BuildResponseBody, ResultAndMessageFromTheStatus) {
    const std::vector<StatusCase> cases = {
        {AppStatus::Installed, "Success", "NotRunning"},
        {AppStatus::Starting, "Success", "StartingZanfiro"},
        {AppStatus::FailedStarting, "Error", "FailedStartingZanfiro"},
    };
    // The parsed query supplies request-id 2, secret-key k and callback cb. The command is the
    // part before the question mark, here startZanfiro.
    const RequestParams params("startZanfiro?request-id=2&secret-key=k&callback=cb");
    for (const StatusCase& c : cases) {
        // Expected shape: the callback name, an opening parenthesis, a JSON object with
        // request-id, secret-key, request-type and a nested response object, then the closing
        // parenthesis. The streamed message names the row that failed.
        EXPECT_EQ(buildResponseBody(params, c.status),
                  "cb({\"request-id\":\"2\",\"secret-key\":\"k\",\"request-type\": \"startZanfiro\","
                  "\"response\":{\"result\":\"" +
                      c.result + "\",\"message\":\"" + c.message + "\"}})")
            << "message: " << c.message;
    }
}

TEST(BuildResponseBody, ValuesAreJsonEscaped) {
    // A page's values cannot break out of their JSON strings.
    RequestParams params("");
    // The fields are set directly after parsing an empty query, so these values reach
    // buildResponseBody without passing through any query decoding.
    params.callback = "cb";
    params.requestId = "a\"b";
    params.secretKey = "c\\d";
    params.command = "x\ny";
    EXPECT_EQ(buildResponseBody(params, AppStatus::Installed),
              "cb({\"request-id\":\"a\\\"b\",\"secret-key\":\"c\\\\d\",\"request-type\": \"x\\ny\","
              "\"response\":{\"result\":\"Success\",\"message\":\"NotRunning\"}})");
}

TEST(JsonEscape, EscapesQuotesBackslashesAndControlBytesOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain 12 %20+=&?", "plain 12 %20+=&?"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\n\r\t", "\\n\\r\\t"},
        {std::string("\0", 1), "\\u0000"},
        {"\x01\x08\x0c\x1f", "\\u0001\\u0008\\u000c\\u001f"},
        {" \x7f\x80\xe9\xff", " \x7f\x80\xe9\xff"},  // 0x20 and above pass unchanged
        {"</script>", "</script>"},
    };
    // The streamed text names the failing input.
    for (const auto& c : cases) EXPECT_EQ(jsonEscape(c.first), c.second) << "text: " << c.first;
}

// A valid name is one or more dot-separated segments, each starting with a letter, underscore or
// dollar sign and going on with those or digits. The length limit is 128 bytes: the 128-byte "x"
// plus 127 y passes, while the 129-byte one below fails.
TEST(IsValidCallback, AcceptsNamePathsOnly) {
    const std::vector<std::string> valid = {
        "cb",    "cb1",   "_",        "$", "jQuery18305_1234",
        "ns.cb", "a.b.c", "$.fn._x9", "A", "x" + std::string(127, 'y'),
    };
    for (const std::string& name : valid) EXPECT_TRUE(isValidCallback(name)) << name;

    // Refused: an empty name, a segment starting with a digit, empty segments from leading,
    // trailing or doubled dots, any punctuation besides the dot, percent-encoding, bytes above
    // 0x7f and an embedded NUL.
    const std::vector<std::string> invalid = {
        "",
        "1cb",
        "ns.1cb",
        ".cb",
        "cb.",
        "a..b",
        "cb()",
        "cb;alert(1)",
        "cb(1)//",
        "a b",
        "a-b",
        "a[0]",
        "%61",
        "\xe9t\xe9",
        std::string("cb\0", 3),
        "x" + std::string(128, 'y'),  // 129 bytes
    };
    for (const std::string& name : invalid) EXPECT_FALSE(isValidCallback(name)) << name;
}

TEST(IsValidCallback, ReservedWordsAreNoNames) {
    // A reserved word as the callback makes the whole answer a syntax error
    // in the page; in any place of the path it is refused.
    const std::vector<std::string> reserved = {
        "break",     "case",     "catch",   "class",     "const",  "continue",   "debugger", "default",
        "delete",    "do",       "else",    "enum",      "export", "extends",    "false",    "finally",
        "for",       "function", "if",      "import",    "in",     "instanceof", "new",      "null",
        "return",    "super",    "switch",  "this",      "throw",  "true",       "try",      "typeof",
        "var",       "void",     "while",   "with",      "yield",  "let",        "static",   "implements",
        "interface", "package",  "private", "protected", "public", "await",
    };
    // Each reserved word is tried alone, as the last segment and as the first, because any segment
    // of the path counts.
    for (const std::string& word : reserved) {
        EXPECT_FALSE(isValidCallback(word)) << word;
        EXPECT_FALSE(isValidCallback("ns." + word)) << word;
        EXPECT_FALSE(isValidCallback(word + ".cb")) << word;
    }
    // Names that only contain or resemble one are fine.
    for (const std::string name :
         {"iff", "If", "dox", "ifx.cb", "ns.forEach", "newCb", "_if", "$in", "async", "of"})
        EXPECT_TRUE(isValidCallback(name)) << name;
}

}  // namespace

}  // namespace zwl
