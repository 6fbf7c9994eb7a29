#include "links/user_id.h"

#include <cstring>

#include "log/hex_digits.h"

std::string encodeUserId(const std::string& userId) {
    std::string encoded;
    encoded.reserve(userId.size());
    for (char c : userId) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // A multi-byte character is all bytes of 0x80 and above, so each
        // of them is escaped, as encodeURIComponent escapes the character.
        if (byte <= 0x20 || byte >= 0x7F || std::strchr("\"#%&'+<>", c) != nullptr) {
            encoded += '%';
            encoded += UPPER_HEX[byte >> 4];
            encoded += UPPER_HEX[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

bool holdsControlCharacter(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}
