/*
 * Builds the launcher's HTTP answers: the constructors pick the status head, allowOrigin appends
 * CORS headers to it, and serialize adds Content-Length from the body's byte count and the blank
 * line that ends the head.
 */
#include "protocol/http_response.h"

#include "protocol/fixed_answers.h"

const char* const BAD_REQUEST_HEADER = BAD_REQUEST_HEAD;
// The launcher's own, for another user's program (the owner check).
const char* const FORBIDDEN_HEADER = "HTTP/1.0 403 Forbidden\r\n";

HTTPResponse::HTTPResponse(const std::string& body) : body(body), header(OK_HEAD) {}

HTTPResponse::HTTPResponse(const std::string& body, const std::string& header) : body(body), header(header) {}

HTTPResponse rejectionResponse() {
    return HTTPResponse("", BAD_REQUEST_HEADER);
}

HTTPResponse forbiddenResponse() {
    return HTTPResponse("", FORBIDDEN_HEADER);
}

void HTTPResponse::allowOrigin(const std::string& origin) {
    header += "Access-Control-Allow-Origin: " + origin + "\r\n";
    header += "Vary: Origin\r\n";
}

std::string HTTPResponse::serialize() const {
    std::string text;
    // 40 covers "Content-Length: ", up to 20 digits and the two line ends, so one allocation
    // suffices.
    text.reserve(header.size() + 40 + body.size());
    text += header;
    text += CONTENT_LENGTH_FIELD;
    text += std::to_string(body.size());
    text += "\r\n\r\n";
    text += body;
    return text;
}
