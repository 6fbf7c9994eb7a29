/*
 * Builds the JSONP answer to a command and judges the callback name that wraps it. isValidCallback
 * admits only dotted paths of identifiers that are not reserved words, jsonEscape prepares request
 * values for use inside JSON string quotes, and buildResponseBody joins callback, escaped fields
 * and the status words.
 */
#include "protocol/response_body.h"

#include "log/hex_digits.h"
#include "protocol/fixed_answers.h"
#include "protocol/request_params.h"

namespace {

// ASCII letters, "_" and "$" only, so a name holding any other letter is refused.
bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool isIdentifierPart(char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

// Bounds the whole path, dots included, not each name in it.
const std::size_t MAX_CALLBACK_BYTES = 128;

// JavaScript's reserved words, the strict-mode and future ones included: as
// a callback any of them makes the answer a syntax error in the page.
bool isReservedWord(const std::string& name) {
    static const char* const RESERVED[] = {
        "await",     "break",  "case",     "catch",  "class",      "const",   "continue",  "debugger",
        "default",   "delete", "do",       "else",   "enum",       "export",  "extends",   "false",
        "finally",   "for",    "function", "if",     "implements", "import",  "in",        "instanceof",
        "interface", "let",    "new",      "null",   "package",    "private", "protected", "public",
        "return",    "static", "super",    "switch", "this",       "throw",   "true",      "try",
        "typeof",    "var",    "void",     "while",  "with",       "yield",
    };
    for (const char* word : RESERVED)
        if (name == word) return true;
    return false;
}

}  // namespace

bool isValidCallback(const std::string& callback) {
    if (callback.empty() || callback.size() > MAX_CALLBACK_BYTES) return false;
    std::size_t nameStart = 0;
    for (;;) {
        const std::size_t dot = callback.find('.', nameStart);
        const std::string name =
            callback.substr(nameStart, dot == std::string::npos ? std::string::npos : dot - nameStart);
        // Each piece between dots must be a non-empty identifier, so "a..b", ".a" and "a." fail;
        // "app.cb" checks "app", then "cb", and returns true at the last piece. The reserved-word
        // test applies to every piece, so "a.default" fails too.
        if (name.empty() || !isIdentifierStart(name[0]) || isReservedWord(name)) return false;
        for (char c : name)
            if (!isIdentifierPart(c)) return false;
        if (dot == std::string::npos) return true;
        nameStart = dot + 1;
    }
}

// Quote, backslash and bytes below 0x20 are escaped; bytes from 0x80 up are copied unchanged, so
// UTF-8 text passes through as it came.
std::string jsonEscape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                escaped += "\\\"";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    escaped += "\\u00";
                    escaped += LOWER_HEX[byte >> 4];
                    escaped += LOWER_HEX[byte & 0x0F];
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

std::string buildResponseBody(const RequestParams& params, AppStatus status) {
    // With no callback there is nothing to wrap the object in, so the body is empty.
    if (params.callback.empty()) return std::string();

    // The one place where a status becomes the answer's words.
    const char* result = RESULT_SUCCESS;
    const char* message = "";
    switch (status) {
        case AppStatus::Installed:
            message = MESSAGE_NOT_RUNNING;
            break;
        case AppStatus::Starting:
            message = MESSAGE_STARTING;
            break;
        case AppStatus::FailedStarting:
            result = RESULT_ERROR;
            message = MESSAGE_START_FAILED;
            break;
    }

    // The request id, secret key and command are escaped; the callback is echoed as sent, which is
    // why handleRequest checks it before this is built.
    std::string body;
    body += params.callback;
    body += BODY_OPEN;
    body += REQUEST_ID_FIELD + jsonEscape(params.requestId);
    body += SECRET_KEY_FIELD + jsonEscape(params.secretKey);
    body += REQUEST_TYPE_FIELD + jsonEscape(params.command);
    body += RESULT_FIELD;
    body += result;
    body += MESSAGE_FIELD;
    body += message;
    body += BODY_CLOSE;
    return body;
}
