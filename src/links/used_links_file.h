// The text of the store of used start links, exactly as it is written:
//   zanfiro-web-launcher used start links 1
//   last-start <monotonic milliseconds>   or   last-start none
//   reset-at <calendar seconds>           only while a reset still matters
//   <exp> <jti>                           one line per link
// Numbers are decimal as std::to_string writes them, jtis as the token
// rules allow them, no jti twice, at most MOST_USED_LINKS links, and every
// line ends in "\n". Anything else is not a store this launcher wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zwl {

// The store holds at most this many links.
constexpr std::size_t MOST_USED_LINKS = 256;

struct UsedLink {
    std::int64_t expires = 0;  // the token's exp
    std::string jti;
};

struct UsedLinks {
    bool started = false;  // a link started zanfiro in this boot's clock
    std::int64_t lastStartMs = 0;
    // A store that could not be read was set aside and this one begun at
    // resetAt: the links used before are lost.
    bool reset = false;
    std::int64_t resetAt = 0;
    std::vector<UsedLink> links;
};

// True, with store filled, for a text that writeUsedLinks writes; false for
// anything else.
bool parseUsedLinks(const std::string& text, UsedLinks& store);
std::string writeUsedLinks(const UsedLinks& store);

}  // namespace zwl
