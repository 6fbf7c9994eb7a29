// SHA-256 and ES256 signature checks with OpenSSL's libcrypto (3.0 or later).
#include "platform/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace platform {

namespace {

// The key from its uncompressed point (0x04, x, y); null when the point is
// not on the curve or the library fails.
EVP_PKEY* importKey(const P256PublicKey& key) {
    unsigned char point[65];
    point[0] = 0x04;
    for (std::size_t i = 0; i < 32; ++i) {
        point[1 + i] = key.x[i];
        point[33 + i] = key.y[i];
    }
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (!context) return nullptr;
    char group[] = "prime256v1";
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* imported = nullptr;
    if (EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &imported, EVP_PKEY_PUBLIC_KEY, parameters) != 1)
        imported = nullptr;
    EVP_PKEY_CTX_free(context);
    if (!imported) return nullptr;

    // The import alone does not promise that the point lies on the curve.
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, imported, nullptr);
    const bool onCurve = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!onCurve) {
        EVP_PKEY_free(imported);
        return nullptr;
    }
    return imported;
}

// r and s in the DER form that OpenSSL's verification takes.
bool derSignature(const P256Signature& signature, std::string& der) {
    ECDSA_SIG* pair = ECDSA_SIG_new();
    if (!pair) return false;
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    if (!r || !s || ECDSA_SIG_set0(pair, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(pair);
        return false;
    }
    unsigned char* encoded = nullptr;
    const int length = i2d_ECDSA_SIG(pair, &encoded);
    ECDSA_SIG_free(pair);
    if (length <= 0) return false;
    der.assign(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    OPENSSL_free(encoded);
    return true;
}

}  // namespace

bool sha256(const std::string& data, Sha256Digest& digest) {
    unsigned int length = 0;
    return EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
           length == digest.size();
}

SignatureCheck verifyP256Sha256(const P256PublicKey& key, const std::string& message,
                                const P256Signature& signature) {
    EVP_PKEY* publicKey = importKey(key);
    if (!publicKey) return SignatureCheck::KeyRejected;
    std::string der;
    if (!derSignature(signature, der)) {
        EVP_PKEY_free(publicKey);
        return SignatureCheck::Unavailable;
    }
    SignatureCheck result = SignatureCheck::Unavailable;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, publicKey) == 1) {
        const int verified = EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(der.data()),
                                              der.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                              message.size());
        // 0 and the library's own "not this signature" errors alike: the
        // signature is not the key's.
        result = verified == 1 ? SignatureCheck::Valid : SignatureCheck::Invalid;
    }
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(publicKey);
    return result;
}

}  // namespace platform
