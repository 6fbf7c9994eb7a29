#include "links/start_link.h"

#include <vector>

namespace {

const std::string SCHEME = "zanfiro-web-launcher";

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
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

}  // namespace

bool readStartLink(const std::string& link, std::string& token, std::string& refusal) {
    if (link.size() > MOST_LINK_BYTES) {
        refusal = "link: longer than 4096 bytes";
        return false;
    }
    const std::size_t schemeEnd = link.find("://");
    if (schemeEnd == std::string::npos || !equalIgnoringCase(link.substr(0, schemeEnd), SCHEME)) {
        refusal = "link: not a zanfiro-web-launcher:// link";
        return false;
    }
    // The host, then the query; a browser may add "/" as an empty path.
    std::string rest = link.substr(schemeEnd + 3);
    const std::size_t question = rest.find('?');
    std::string host = rest.substr(0, question);
    if (host == "start/") host = "start";
    if (host != "start") {
        refusal = "link: not the start command";
        return false;
    }
    if (question == std::string::npos) {
        refusal = "link: no token";
        return false;
    }

    const std::string query = rest.substr(question + 1);
    int tokens = 0;
    std::string value;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string item = query.substr(start, end - start);
        start = end + 1;
        if (item.compare(0, 6, "token=") != 0) {
            refusal = "link: a query item other than token";
            return false;
        }
        ++tokens;
        value = item.substr(6);
    }
    if (tokens > 1) {
        refusal = "link: token more than once";
        return false;
    }
    if (value.empty()) {
        refusal = "link: no token";
        return false;
    }
    for (char c : value) {
        if (c == '%') {
            refusal = "link: percent-escape in the token";
            return false;
        }
        if (!isTokenCharacter(c)) {
            refusal = "link: a character outside [A-Za-z0-9_.-] in the token";
            return false;
        }
    }
    token = value;
    return true;
}
