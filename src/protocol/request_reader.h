// Reading one request from the bytes of a connection as they arrive: the one
// place that knows what the text of an HTTP request looks like. The server
// feeds it whatever each receive gave and acts on its verdict; handling gets
// the request's text, URL and the header values it decides on.
#pragma once

#include <cstddef>
#include <string>

namespace zwl {

// A request that reaches this size is rejected unread beyond it.
constexpr std::size_t MAX_REQUEST_BYTES = 64 * 1024;

enum class ReadVerdict {
    Incomplete,  // it began like an HTTP request whose head has not ended yet
    Complete,    // handle it now: its head ended, it cannot become an HTTP
                 // request (the probe, the quit word), or the client closed
    TooLong,     // MAX_REQUEST_BYTES received: reject it, read no more
};

// One header of the request, as the header lines gave it.
struct HeaderField {
    int count = 0;        // lines with this name
    bool folded = false;  // a continuation line followed one of them
    std::string value;    // the last one's value, without blanks and tabs around it
    // When repeated or folded: every line of this header as received, from
    // the first one's value on, each after the line end that it followed
    // (later lines whole, name or leading blanks included), without blanks
    // and tabs at both ends. Empty otherwise.
    std::string lines;

    // Exactly one line, not folded: the only form whose value is trusted.
    bool single() const { return count == 1 && !folded; }
    // The header as the client sent it, for the log.
    const std::string& asSent() const { return single() ? value : lines; }
};

// What handling needs of one request.
struct ReceivedRequest {
    std::string text;  // as received, up to the first NUL byte
    // The target without its leading slash, query included: from five
    // characters after the first "GET" to the last blank of that line (or
    // the line's end). Empty when the text has no "GET".
    std::string url;
    HeaderField origin;
    HeaderField host;
};

class RequestReader {
public:
    // Takes the next bytes of the connection and says what they make so far.
    // The bytes after a NUL count towards the head's end and the size
    // bound, but never become part of the text.
    ReadVerdict feed(const char* data, std::size_t count);
    // The client has closed its side: what arrived is all there will be.
    ReadVerdict finish();
    ReadVerdict verdict() const;
    // Every byte fed since the start, NULs and what follows them included.
    std::size_t receivedBytes() const { return received_; }
    // The text so far, as received up to the first NUL byte.
    const std::string& text() const { return request_.text; }
    // The request so far; its URL and headers are read from the text when
    // this is asked, once the verdict is Complete.
    const ReceivedRequest& request();
    // Ready for the next connection; a long request's memory is given back.
    void restart();

private:
    bool headEndsIn(const char* data, std::size_t count);

    ReceivedRequest request_;
    std::size_t received_ = 0;
    bool nulSeen_ = false;  // the text ended at a NUL; later bytes stay out
    char tail_[3] = {};     // the last bytes fed, where a blank line may begin
    std::size_t tailSize_ = 0;
    bool headEnded_ = false;
    bool finished_ = false;
    bool parsed_ = false;  // url and headers are those of the current text
};

}  // namespace zwl
