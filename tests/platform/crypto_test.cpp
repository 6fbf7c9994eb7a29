// The system's cryptography as start links use it: SHA-256 and the ES256
// check, on libcrypto (POSIX) and CNG (Windows, and Wine's over GnuTLS).
#include <gtest/gtest.h>

#include <string>

#include "native.h"
#include "platform/crypto.h"

namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 15];
    }
    return text;
}

template <std::size_t N>
std::array<unsigned char, N> fromHex(const std::string& text) {
    std::array<unsigned char, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<unsigned char>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// A key, a message and its signature made with the openssl command.
const char* const X = "a3170aa4c95ca46e31e35d3a6fdc85e263abb5cf4c51fdf253ee682778305f3b";
const char* const Y = "46dda252b4782501d9b483d4fbb1c12926acf8d64c460d27aba043d6370a5279";
const char* const MESSAGE = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiI0MiJ9";
const char* const SIGNATURE =
    "2c9c4ef3df8c4062dd2d8b6699a8ebf0228346b1fe38dba1eb1478aa3d5494e0"
    "a420bb22dc534095e0cfde81cf27e3f757a391f710c0cf5cffc571c40210eeeb";

platform::P256PublicKey key() {
    platform::P256PublicKey k;
    k.x = fromHex<32>(X);
    k.y = fromHex<32>(Y);
    return k;
}

// The check, with the system's reason shown should its library fail.
platform::SignatureCheck verify(const platform::P256PublicKey& k, const std::string& message,
                                const platform::P256Signature& signature) {
    platform::SystemError error;
    const platform::SignatureCheck check = platform::verifyP256Sha256(k, message, signature, error);
    if (check == platform::SignatureCheck::Unavailable) ADD_FAILURE() << "unavailable: " << error.text;
    return check;
}

TEST(Crypto, Sha256OfKnownTexts) {
    platform::Sha256Digest digest;
    platform::SystemError error;
    ASSERT_TRUE(platform::sha256("abc", digest, error));
    EXPECT_EQ(hex(digest.data(), digest.size()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_TRUE(platform::sha256("", digest, error));
    EXPECT_EQ(hex(digest.data(), digest.size()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string withNul("a\0b", 3);
    ASSERT_TRUE(platform::sha256(withNul, digest, error));
    EXPECT_EQ(hex(digest.data(), digest.size()), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(Crypto, Es256SignatureOfTheKeyIsValid) {
    EXPECT_EQ(verify(key(), MESSAGE, fromHex<64>(SIGNATURE)), platform::SignatureCheck::Valid);
}

TEST(Crypto, AnyChangeMakesTheSignatureInvalid) {
    const platform::P256Signature right = fromHex<64>(SIGNATURE);
    for (std::size_t at : {0u, 31u, 32u, 63u}) {
        platform::P256Signature flipped = right;
        flipped[at] ^= 0x01;
        EXPECT_EQ(verify(key(), MESSAGE, flipped), platform::SignatureCheck::Invalid) << at;
    }
    std::string message = MESSAGE;
    message[5] ^= 0x01;
    EXPECT_EQ(verify(key(), message, right), platform::SignatureCheck::Invalid);
    EXPECT_EQ(verify(key(), std::string(MESSAGE) + ".", right), platform::SignatureCheck::Invalid);
    // s replaced by n - s would verify with a lax check of low-S forms; both
    // r and s at the group order n are outside the range.
    const platform::P256Signature order =
        fromHex<64>("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"
                    "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    EXPECT_EQ(verify(key(), MESSAGE, order), platform::SignatureCheck::Invalid);
}

TEST(Crypto, APointOffTheCurveIsNoKey) {
    platform::P256PublicKey offCurve = key();
    offCurve.y[31] ^= 0x01;
    // Wine's CNG imports any point (GnuTLS does not check it); the
    // signature then fails. libcrypto and Windows refuse the point.
    EXPECT_EQ(verify(offCurve, MESSAGE, fromHex<64>(SIGNATURE)),
              native::runningUnderWine() ? platform::SignatureCheck::Invalid : platform::SignatureCheck::KeyRejected);
}

}  // namespace
