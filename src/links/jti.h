// A start token's jti, the name under which the store of used links keeps
// it: 16 to 64 characters of the base64url alphabet, so that it can be
// written to a line of the store and of the log as it is.
#pragma once

#include <cstddef>
#include <string>

namespace zwl {

constexpr std::size_t SHORTEST_JTI = 16;
constexpr std::size_t LONGEST_JTI = 64;

inline bool isJtiCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

inline bool isJti(const std::string& text) {
    if (text.size() < SHORTEST_JTI || text.size() > LONGEST_JTI) return false;
    for (char c : text)
        if (!isJtiCharacter(c)) return false;
    return true;
}

}  // namespace zwl
