#include "start/user_id.h"

#include <cstring>

#include "log/hex_digits.h"

namespace {

void appendPercentEncoded(std::string& text, unsigned char byte) {
    text += '%';
    text += UPPER_HEX[byte >> 4];
    text += UPPER_HEX[byte & 0x0F];
}

// The length of the valid UTF-8 sequence at text[at] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF); 0 when there is none.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string userIdFromPage(const std::string& userId) {
    std::string argument;
    argument.reserve(userId.size());
    for (std::size_t at = 0; at < userId.size();) {
        const std::size_t length = utf8SequenceAt(userId, at);
        if (length > 0) {
            argument.append(userId, at, length);
            at += length;
            continue;
        }
        appendPercentEncoded(argument, static_cast<unsigned char>(userId[at++]));
    }
    return argument;
}

std::string userIdFromLink(const std::string& signedId) {
    std::string encoded;
    encoded.reserve(signedId.size());
    for (char c : signedId) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // A multi-byte character is all bytes of 0x80 and above, so each
        // of them is escaped, as encodeURIComponent escapes the character.
        if (byte <= 0x20 || byte >= 0x7F || std::strchr("\"#%&'+<>", c) != nullptr) {
            appendPercentEncoded(encoded, byte);
        } else {
            encoded += c;
        }
    }
    return encoded;
}
