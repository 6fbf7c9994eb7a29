#include "protocol/request_reader.h"

#include <cstring>
#include <string_view>

#include "protocol/ascii_text.h"

namespace zwl {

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
    // The headers handling reads; the next one is one more entry here.
    static const std::string_view NAMES[] = {"origin", "host"};
    HeaderField* const fields[] = {&request.origin, &request.host};
    std::string_view firstValue[2];  // as on its line, for the log of a repeat

    std::size_t start = text.find('\n');
    if (start == std::string::npos) return;
    ++start;

    int previous = -1;             // the header the last named line was, if read
    std::string_view previousEnd;  // the line end that closed the last line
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

        int index = -1;
        std::string_view value;
        if (line[0] != ' ' && line[0] != '\t') {
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                for (int k = 0; k < 2; ++k) {
                    if (equalsIgnoringCase(line.substr(0, colon), NAMES[k])) index = k;
                }
                value = line.substr(colon + 1);
            }
        } else if (previous >= 0) {
            // A continuation of the previous header: a value spread over two
            // lines is not one we trust.
            HeaderField& field = *fields[previous];
            if (field.single()) field.lines.assign(firstValue[previous]);
            field.folded = true;
            field.lines.append(previousEnd).append(line);
            previousEnd = lineEnd;
            continue;
        } else {
            previousEnd = lineEnd;
            continue;
        }

        if (index >= 0) {
            HeaderField& field = *fields[index];
            if (field.count == 0) {
                firstValue[index] = value;
            } else {
                if (field.single()) field.lines.assign(firstValue[index]);
                field.lines.append(previousEnd).append(line);
            }
            ++field.count;
            field.value = trimBlanks(value);
        }
        previous = index;
        previousEnd = lineEnd;
    }
    for (HeaderField* field : fields) {
        if (!field->lines.empty()) field->lines = trimBlanks(field->lines);
    }
}

}  // namespace

ReadVerdict RequestReader::feed(const char* data, std::size_t count) {
    received_ += count;
    parsed_ = false;
    // The head's end is looked for in the raw bytes: a NUL ends the text
    // that is handled, but must not hide the blank line.
    if (!headEnded_) headEnded_ = headEndsIn(data, count);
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

bool RequestReader::headEndsIn(const char* data, std::size_t count) {
    // The blank line may straddle two pieces: the last three bytes of the
    // earlier ones and the first three of this one are searched together.
    char seam[6];
    std::memcpy(seam, tail_, tailSize_);
    const std::size_t head = count < 3 ? count : 3;
    std::memcpy(seam + tailSize_, data, head);
    const bool found = std::string_view(seam, tailSize_ + head).find(HEAD_END) != std::string_view::npos ||
                       std::string_view(data, count).find(HEAD_END) != std::string_view::npos;
    // The new tail: the last three bytes of all fed so far.
    const std::size_t total = tailSize_ + head;
    if (count >= 3) {
        std::memcpy(tail_, data + count - 3, 3);
        tailSize_ = 3;
    } else {
        const std::size_t keep = total < 3 ? total : 3;
        std::memmove(tail_, seam + total - keep, keep);
        tailSize_ = keep;
    }
    return found;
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
    for (std::string* text : {&request_.text, &request_.url, &request_.origin.value, &request_.origin.lines,
                              &request_.host.value, &request_.host.lines}) {
        if (text->capacity() > KEPT_CAPACITY) std::string().swap(*text);
    }
    received_ = 0;
    nulSeen_ = false;
    tailSize_ = 0;
    headEnded_ = false;
    finished_ = false;
    parsed_ = false;
}

}  // namespace zwl
