// How the start links' code says no: one text for the log that names the
// rule or the failure that refused, or nothing when nothing refused. Every
// check in links/ answers with one, so a caller meets one shape.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

class Refusal {
public:
    Refusal() = default;  // nothing refused
    explicit Refusal(std::string why) : why_(std::move(why)) {}

    bool refused() const { return !why_.empty(); }
    const std::string& why() const { return why_; }
    // The same refusal, named after the part it met ("header: ...").
    Refusal in(const char* part) const { return Refusal(std::string(part) + ": " + why_); }

private:
    std::string why_;
};

// A text from the link (a member's name), quoted for a refusal and cut at 64
// bytes, at a character's start. The log's writer keeps whatever it holds
// on one line.
inline std::string quotedFromLink(const std::string& text) {
    const std::size_t most = 64;
    if (text.size() <= most) return "\"" + text + "\"";
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return "\"" + text.substr(0, end) + "\"...";
}
