// What the fuzzers share: a broken promise prints the input that broke it,
// escaped, and what it led to, then aborts, so that libFuzzer keeps the
// input as an artifact.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zwl {

namespace fuzz {

// Bytes as a C string literal would hold them: printable ASCII as it is,
// the rest as escapes.
inline std::string escaped(const std::string& text) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// subject names the fuzzer ("request"), what the promise, shown what it
// led to (an answer, a log line) under the label shownAs.
[[noreturn]] inline void broken(const char* subject, const std::string& what, const std::string& input,
                                const char* shownAs, const std::string& shown) {
    std::fprintf(stderr, "\n==== %s property failed: %s\n", subject, what.c_str());
    std::fprintf(stderr, "input (%zu bytes, escaped): \"%s\"\n", input.size(), escaped(input).c_str());
    if (!shown.empty()) std::fprintf(stderr, "%s: \"%s\"\n", shownAs, escaped(shown).c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz

}  // namespace zwl
