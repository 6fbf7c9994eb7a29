// Start links for the unit tests: two keys, tokens signed with the fake
// platform's signature (tests/fake), and the PEM text of a key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "links/base64.h"
#include "links/start_keys.h"

namespace zwl {

namespace startlinks {

// The fake platform's calendar time (fake::Platform::now).
constexpr std::int64_t NOW = 1338534307;

inline StartKey makeKey(unsigned char xByte, unsigned char yByte) {
    StartKey key;
    key.point.x.fill(xByte);
    key.point.y.fill(yByte);
    platform::SystemError error;
    key.kid = keyThumbprint(key.point, error);
    return key;
}

struct Keys {
    StartKey a = makeKey(0x11, 0x22);
    StartKey b = makeKey(0x33, 0x44);
    std::vector<StartKey> both() const { return {a, b}; }
};

inline std::string header(const std::string& kid) {
    return "{\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid + "\"}";
}

inline std::string claims(const std::string& sub, const std::string& jti = "abcdefghijklmnop0123",
                          std::int64_t issued = NOW, std::int64_t lifetime = 60) {
    return "{\"aud\":\"zanfiro-web-launcher\",\"sub\":\"" + sub + "\",\"iat\":" + std::to_string(issued) +
           ",\"exp\":" + std::to_string(issued + lifetime) + ",\"jti\":\"" + jti + "\"}";
}

// The compact token of the two JSON texts, signed by the key.
inline std::string sign(const platform::P256PublicKey& key, const std::string& headerJson,
                        const std::string& claimsJson) {
    const std::string input = encodeBase64Url(headerJson) + "." + encodeBase64Url(claimsJson);
    const platform::P256Signature signature = fake::fakeSign(key, input);
    return input + "." +
           encodeBase64Url(std::string(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

// base64url text in the standard alphabet, with padding.
inline std::string standardAlphabet(std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4 != 0) text += '=';
    return text;
}

// The "-----BEGIN PUBLIC KEY-----" block of a P-256 key, lines of 64.
inline std::string pemOf(const platform::P256PublicKey& point) {
    static const unsigned char HEADER[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
    std::string der(reinterpret_cast<const char*>(HEADER), sizeof HEADER);
    der.append(reinterpret_cast<const char*>(point.x.data()), 32);
    der.append(reinterpret_cast<const char*>(point.y.data()), 32);
    const std::string body = standardAlphabet(encodeBase64Url(der));
    std::string pem = "-----BEGIN PUBLIC KEY-----\n";
    for (std::size_t at = 0; at < body.size(); at += 64) pem += body.substr(at, 64) + "\n";
    return pem + "-----END PUBLIC KEY-----\n";
}

}  // namespace startlinks

}  // namespace zwl
