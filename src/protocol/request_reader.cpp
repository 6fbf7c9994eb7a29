#include "protocol/request_reader.h"

#include <cstring>
#include <string_view>

#include "protocol/ascii_text.h"

namespace {

const std::string_view HEAD_END = "\r\n\r\n";
const std::size_t KEPT_CAPACITY = 2048;

// "GET" or the start of it: a request line that may still be on its way.
// Anything else cannot become a request and is handled as it stands.
bool mayBeginHttpRequest(const std::string& text) {
    const std::size_t n = text.size() < 3 ? text.size() : 3;
    return n > 0 && text.compare(0, n, "GET", n) == 0;
}

std::string extractUrl(const std::string& text) {
    const std::size_t get = text.find("GET");
    if (get == std::string::npos) return std::string();
    // The target starts after "GET" and the two characters that follow it
    // (blank and slash), and ends at the last blank of its line, the one
    // before the HTTP version; a line without one ends the target itself.
    // Searching for "HTTP" instead would cut ids and keys that hold it.
    const std::size_t start = get + 5;
    if (start >= text.size()) return std::string();
    std::size_t lineEnd = text.find_first_of("\r\n", start);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::size_t lastBlank = text.find_last_of(' ', lineEnd - 1);
    const std::size_t end = lastBlank != std::string::npos && lastBlank >= start ? lastBlank : lineEnd;
    return text.substr(start, end - start);
}

// The header lines: after the request line (the text's first line, whatever
// it holds) up to the first empty line, or to the end of a text cut short.
// Lines end in LF, with or without CR before it.
void readHeaders(const std::string& text, ReceivedRequest& request) {
    std::size_t start = text.find('\n');
    if (start == std::string::npos) return;
    ++start;

    HeaderField* previous = nullptr;  // the header the last named line belongs to
    std::string_view previousEnd;     // the line end that closed the last line
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool lastLine = end == std::string::npos;
        if (lastLine) end = text.size();
        std::string_view line(text.data() + start, end - start);
        std::string_view lineEnd = lastLine ? std::string_view() : std::string_view("\n");
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            if (!lastLine) lineEnd = "\r\n";
        }
        start = end + 1;
        if (line.empty()) break;

        if (line[0] == ' ' || line[0] == '\t') {
            // A continuation of the previous header: a value spread over two
            // lines is not one we trust.
            if (previous) {
                previous->folded = true;
                previous->sent.append(previousEnd).append(line);
            }
        } else {
            const std::size_t colon = line.find(':');
            const std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
            HeaderField* field = nullptr;
            if (colon == std::string_view::npos) {
                field = nullptr;
            } else if (equalsIgnoringCase(name, "origin")) {
                field = &request.origin;
            } else if (equalsIgnoringCase(name, "host")) {
                field = &request.host;
            }
            if (field) {
                const std::string_view value = line.substr(colon + 1);
                if (field->count == 0) {
                    field->sent.assign(value);
                } else {
                    field->sent.append(previousEnd).append(line);
                }
                ++field->count;
                field->value = trimBlanks(value);
            }
            previous = field;
        }
        previousEnd = lineEnd;
    }
    request.origin.sent = trimBlanks(request.origin.sent);
    request.host.sent = trimBlanks(request.host.sent);
}

}  // namespace

ReadVerdict RequestReader::feed(const char* data, std::size_t count) {
    received_ += count;
    parsed_ = false;
    // The head's end is looked for in the raw bytes: a NUL ends the text
    // that is handled, but must not hide the blank line.
    for (std::size_t i = 0; i < count && !headEnded_; ++i) {
        const char c = data[i];
        if (c == HEAD_END[headEndMatched_]) {
            headEnded_ = ++headEndMatched_ == static_cast<int>(HEAD_END.size());
        } else {
            headEndMatched_ = c == '\r' ? 1 : 0;
        }
    }
    // A NUL ends the text for good, however the bytes were cut into reads:
    // the same bytes always make the same request.
    if (!nulSeen_) {
        const void* nul = std::memchr(data, '\0', count);
        nulSeen_ = nul != nullptr;
        request_.text.append(data,
                             nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : count);
    }
    return verdict();
}

ReadVerdict RequestReader::finish() {
    finished_ = true;
    return verdict();
}

ReadVerdict RequestReader::verdict() const {
    if (received_ >= MAX_REQUEST_BYTES) return ReadVerdict::TooLong;
    if (finished_ || headEnded_ || !mayBeginHttpRequest(request_.text)) return ReadVerdict::Complete;
    return ReadVerdict::Incomplete;
}

const ReceivedRequest& RequestReader::request() {
    if (!parsed_) {
        request_.url = extractUrl(request_.text);
        request_.origin = HeaderField();
        request_.host = HeaderField();
        readHeaders(request_.text, request_);
        parsed_ = true;
    }
    return request_;
}

void RequestReader::restart() {
    request_.text.clear();
    request_.url.clear();
    request_.origin = HeaderField();
    request_.host = HeaderField();
    // An ordinary request's buffers are kept for the next one; a long one's
    // (up to 64 KiB each) are not held by an idle slot. Assigning an empty
    // string would keep them: only a swap gives the memory back.
    for (std::string* text : {&request_.text, &request_.url, &request_.origin.value, &request_.origin.sent,
                              &request_.host.value, &request_.host.sent}) {
        if (text->capacity() > KEPT_CAPACITY) std::string().swap(*text);
    }
    received_ = 0;
    nulSeen_ = false;
    headEndMatched_ = 0;
    headEnded_ = false;
    finished_ = false;
    parsed_ = false;
}
