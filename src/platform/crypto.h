// The system's cryptography, the little that start links need: SHA-256, and
// the check of an ECDSA P-256 signature (ES256). OpenSSL's libcrypto on
// POSIX, CNG (bcrypt.dll) on Windows. Nothing here parses keys or tokens:
// that is portable code (src/links/).
#pragma once

#include <array>
#include <string>

#include "platform/error.h"

namespace platform {

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 of data. False when the system's library failed; error says how
// (the library missing, or the call and its status).
bool sha256(const std::string& data, Sha256Digest& digest, SystemError& error);

// A P-256 public key as its point's two coordinates, big-endian.
struct P256PublicKey {
    std::array<unsigned char, 32> x{};
    std::array<unsigned char, 32> y{};
};

// An ECDSA signature as r and s, 32 bytes each, big-endian.
using P256Signature = std::array<unsigned char, 64>;

enum class SignatureCheck {
    Valid,        // the signature over SHA-256 of message is the key's
    Invalid,      // it is not
    KeyRejected,  // the point is not a P-256 public key
    Unavailable,  // the system's library could not be used: error says how
};

SignatureCheck verifyP256Sha256(const P256PublicKey& key, const std::string& message,
                                const P256Signature& signature, SystemError& error);

}  // namespace platform
