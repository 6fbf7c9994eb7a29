/*
 * Takes the link the system passes and yields its token only when the link has exactly the
 * expected shape: the size limit, the scheme, the start host, then a query holding a single token
 * item of base64url and dot characters. Each check returns at the first rule broken, with a
 * refusal that names that rule.
 */
#include "links/start_link.h"

#include <vector>

namespace {

const char SCHEME[] = "zanfiro-web-launcher";

// ASCII-only case folding; bytes outside A-Z must match exactly.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

}  // namespace

Refusal readStartLink(const std::string& link, std::string& token) {
    if (link.size() > MOST_LINK_BYTES) {
        return Refusal("link: longer than 4096 bytes");
    }
    const std::size_t schemeEnd = link.find("://");
    if (schemeEnd == std::string::npos || !equalIgnoringCase(link.substr(0, schemeEnd), SCHEME)) {
        return Refusal("link: not a zanfiro-web-launcher:// link");
    }
    // The host, then the query; a browser may add "/" as an empty path.
    std::string rest = link.substr(schemeEnd + 3);
    const std::size_t question = rest.find('?');
    std::string host = rest.substr(0, question);
    if (host == "start/") host = "start";
    if (host != "start") {
        return Refusal("link: not the start command");
    }
    if (question == std::string::npos) {
        return Refusal("link: no token");
    }

    const std::string query = rest.substr(question + 1);
    int tokens = 0;
    std::string value;
    std::size_t start = 0;
    // Every item must begin with "token="; an empty item, as from "token=a&" or a bare "?", fails
    // that test. The last value is kept, and a second token is refused after the loop.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string item = query.substr(start, end - start);
        start = end + 1;
        if (item.compare(0, 6, "token=") != 0) {
            return Refusal("link: a query item other than token");
        }
        ++tokens;
        value = item.substr(6);
    }
    if (tokens > 1) {
        return Refusal("link: token more than once");
    }
    if (value.empty()) {
        return Refusal("link: no token");
    }
    // Percent-escapes are refused rather than decoded, so the token reaches the checker exactly as
    // it stood in the link.
    for (char c : value) {
        if (c == '%') {
            return Refusal("link: percent-escape in the token");
        }
        if (!isTokenCharacter(c)) {
            return Refusal("link: a character outside [A-Za-z0-9_.-] in the token");
        }
    }
    token = value;
    return Refusal();
}
