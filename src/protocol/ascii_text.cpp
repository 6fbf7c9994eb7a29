/*
 * ASCII-only text helpers: only A-Z is folded, so any byte above 127 compares and passes through
 * unchanged.
 */
#include "protocol/ascii_text.h"

namespace zwl {

namespace {

char lowerAsciiChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Different lengths can never match, since folding never changes length.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAsciiChar(a[i]) != lowerAsciiChar(b[i])) return false;
    }
    return true;
}

std::string trimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Text of only blanks and tabs, or empty text, yields an empty string.
    if (first == std::string_view::npos) return std::string();
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string lowerAscii(std::string text) {
    for (char& c : text) c = lowerAsciiChar(c);
    return text;
}

}  // namespace zwl
