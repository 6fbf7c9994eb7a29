#include "links/base64.h"

namespace zwl {

namespace {

const char URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int valueOf(char c, bool url) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
}

// Decodes characters without padding; the length must leave 0, 2 or 3
// characters for the last group, and the bits they carry beyond the last
// byte must be zero, or two texts would decode to the same bytes.
bool decodeUnpadded(const std::string& text, bool url, std::string& bytes) {
    if (text.size() % 4 == 1) return false;
    std::string decoded;
    decoded.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = valueOf(c, url);
        if (value < 0) return false;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            decoded += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    if ((buffer & ((1u << bits) - 1)) != 0) return false;
    bytes = decoded;
    return true;
}

}  // namespace

bool decodeBase64Url(const std::string& text, std::string& bytes) {
    return decodeUnpadded(text, true, bytes);
}

std::string encodeBase64Url(const std::string& bytes) {
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text += URL_ALPHABET[(buffer >> bits) & 0x3F];
        }
    }
    if (bits > 0) text += URL_ALPHABET[(buffer << (6 - bits)) & 0x3F];
    return text;
}

bool decodeBase64(const std::string& text, std::string& bytes) {
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string body = text.substr(0, text.size() - padding);
    // "=" only at the end, and only as much as the last group needs.
    if (body.find('=') != std::string::npos) return false;
    if (padding > 0 && body.size() % 4 != 4 - padding) return false;
    return decodeUnpadded(body, false, bytes);
}

}  // namespace zwl
