/*
 * Turns the used-links store into the saved text and back, and accepts only text in exactly the
 * layout writeUsedLinks produces. parseUsedLinks splits the text into lines and reads the header,
 * the last-start line, an optional reset-at line, then one line per link. It fills store only when
 * every line passes. writeUsedLinks writes the same lines in that order.
 */
#include "links/used_links_file.h"

#include <cstdlib>
#include <set>

#include "links/jti.h"

namespace {

const char FIRST_LINE[] = "zanfiro-web-launcher used start links 1";
const char LAST_START[] = "last-start ";
const char NO_START[] = "last-start none";
const char RESET_AT[] = "reset-at ";

bool startsWith(const std::string& text, const char* prefix, std::string& rest) {
    const std::string head = prefix;
    if (text.compare(0, head.size(), head) != 0) return false;
    rest = text.substr(head.size());
    return true;
}

// A number exactly as std::to_string writes it: no sign but a minus, no
// leading zero, no "-0", nothing that does not fit 64 bits.
bool readNumber(const std::string& text, std::int64_t& value) {
    // Twenty characters is the longest a 64-bit value prints, as in -9223372036854775808. The
    // round trip through std::to_string refuses "007", "-0", a lone "-" and the values strtoll
    // clamps on overflow.
    if (text.empty() || text.size() > 20) return false;
    for (std::size_t i = text[0] == '-' ? 1 : 0; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return std::to_string(value) == text;
}

}  // namespace

bool parseUsedLinks(const std::string& text, UsedLinks& store) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Every line ends in "\n": a file cut short is not one we wrote.
        if (end == std::string::npos) return false;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // An empty text has no lines, so it is refused like any other text that lacks the header and
    // last-start line.
    if (lines.size() < 2 || lines[0] != FIRST_LINE) return false;

    UsedLinks read;
    std::string rest;
    if (lines[1] != NO_START) {
        if (!startsWith(lines[1], LAST_START, rest) || !readNumber(rest, read.lastStartMs)) return false;
        read.started = true;
    }
    std::size_t next = 2;
    if (next < lines.size() && startsWith(lines[next], RESET_AT, rest)) {
        if (!readNumber(rest, read.resetAt)) return false;
        read.reset = true;
        ++next;
    }
    std::set<std::string> seen;
    for (; next < lines.size(); ++next) {
        // The expiry ends at the first blank; everything after it, further blanks included, is the
        // jti, which isJti must accept.
        const std::size_t blank = lines[next].find(' ');
        if (blank == std::string::npos) return false;
        UsedLink link;
        if (!readNumber(lines[next].substr(0, blank), link.expires)) return false;
        link.jti = lines[next].substr(blank + 1);
        if (!isJti(link.jti) || !seen.insert(link.jti).second) return false;
        read.links.push_back(link);
    }
    if (read.links.size() > MOST_USED_LINKS) return false;
    // store changes only once the whole text has been read.
    store = read;
    return true;
}

std::string writeUsedLinks(const UsedLinks& store) {
    std::string text = std::string(FIRST_LINE) + "\n";
    text +=
        store.started ? LAST_START + std::to_string(store.lastStartMs) + "\n" : std::string(NO_START) + "\n";
    if (store.reset) text += RESET_AT + std::to_string(store.resetAt) + "\n";
    for (const UsedLink& link : store.links) text += std::to_string(link.expires) + " " + link.jti + "\n";
    return text;
}
