/*
 * Checks the exact bytes that HTTPResponse::serialize writes: its header text, a Content-Length
 * line counting the body's bytes, a blank line, then the body. Also checks what buildResponseBody
 * gives for getAppStatus.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/http_response.h"
#include "protocol/request_params.h"
#include "protocol/response_body.h"

namespace zwl {

namespace {

TEST(HTTPResponse, GetAppStatusAnswerIsByteExact) {
    const RequestParams params("getAppStatus?request-id=17&callback=cb1");
    const std::string body = buildResponseBody(params, AppStatus::Installed);
    EXPECT_EQ(body,
              "cb1({\"request-id\":\"17\",\"secret-key\":\"\",\"request-type\": \"getAppStatus\","
              "\"response\":{\"result\":\"Success\",\"message\":\"NotRunning\"}})");
    EXPECT_EQ(body.size(), 126u);

    const std::string wire = HTTPResponse(body).serialize();
    EXPECT_EQ(wire, "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: 126\r\n\r\n" + body);
    // 197 = 17 for the status line + 31 for Content-Type + 21 for Content-Length: 126 + 2 for the
    // blank line + 126 for the body.
    EXPECT_EQ(wire.size(), 197u);
}

TEST(HTTPResponse, RejectionIs47Bytes) {
    const HTTPResponse response("", BAD_REQUEST_HEADER);
    EXPECT_EQ(response.header, "HTTP/1.0 400 Bad Request\r\n");
    EXPECT_EQ(response.serialize(), "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    // 47 = 26 for the given status line + 19 for Content-Length: 0 + 2. A header passed in takes
    // the place of the status and Content-Type lines.
    EXPECT_EQ(response.serialize().size(), 47u);
}

TEST(HTTPResponse, EmptyCallbackGivesEmptyBodyAnd69ByteAnswer) {
    const RequestParams params("getAppStatus?request-id=17");
    const std::string body = buildResponseBody(params, AppStatus::Installed);
    // With no callback the body is empty, so the answer is 17 + 31 + 19 + 2 = 69 bytes.
    EXPECT_EQ(body, "");
    const std::string wire = HTTPResponse(body).serialize();
    EXPECT_EQ(wire, "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(wire.size(), 69u);
}

TEST(HTTPResponse, ContentLengthCountsBytesAndCopiesKeepBothTexts) {
    // Two bytes above 127 and a NUL inside the body: each counts once.
    const std::string body("a\xe9\xff\0z", 5);
    // The length constructor keeps the NUL, so Content-Length is 5, one per byte.
    const HTTPResponse original(body, "X-Test\r\n");
    const HTTPResponse copy = original;
    EXPECT_EQ(copy.serialize(), std::string("X-Test\r\nContent-Length: 5\r\n\r\n") + body);
    EXPECT_EQ(copy.body, original.body);
    EXPECT_EQ(copy.header, original.header);
}

}  // namespace

}  // namespace zwl
