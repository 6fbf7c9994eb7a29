// Base64 in its two alphabets: base64url without padding, exactly as a
// compact JWS writes it, and the standard alphabet with padding, as PEM
// writes it. Decoding is strict: one text for one byte string.
#pragma once

#include <string>

namespace zwl {

// Decodes canonical base64url: only [A-Za-z0-9_-], no padding, no length
// that no byte string has, and the unused bits of the last character zero.
// False for anything else.
bool decodeBase64Url(const std::string& text, std::string& bytes);
std::string encodeBase64Url(const std::string& bytes);

// Decodes standard base64 ([A-Za-z0-9+/], "=" padding to a multiple of four
// characters, unused bits zero). False for anything else.
bool decodeBase64(const std::string& text, std::string& bytes);

}  // namespace zwl
