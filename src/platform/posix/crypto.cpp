// SHA-256 and ES256 signature checks with OpenSSL's libcrypto (3.0 or
// later), loaded when first needed: only a process that checks a start link
// uses it, and the serving launcher, resident for the whole session, would
// otherwise carry about 1.5 MiB more of it (bench/run's VmHWM).
#include "platform/crypto.h"

#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <mutex>
#include <string>

#ifndef ZWL_LIBCRYPTO_SONAME
#define ZWL_LIBCRYPTO_SONAME "libcrypto.so.3"
#endif

namespace platform {

namespace {

// The library's functions that are used here, with their own types.
struct Libcrypto {
    bool loaded = false;
    std::string failure;  // why not loaded, in the loader's words
#define ZWL_LIBCRYPTO_FUNCTION(name) decltype(&::name) name = nullptr
    ZWL_LIBCRYPTO_FUNCTION(EVP_Digest);
    ZWL_LIBCRYPTO_FUNCTION(EVP_sha256);
    ZWL_LIBCRYPTO_FUNCTION(EVP_PKEY_CTX_new_from_name);
    ZWL_LIBCRYPTO_FUNCTION(EVP_PKEY_CTX_new_from_pkey);
    ZWL_LIBCRYPTO_FUNCTION(EVP_PKEY_CTX_free);
    ZWL_LIBCRYPTO_FUNCTION(EVP_PKEY_fromdata_init);
    ZWL_LIBCRYPTO_FUNCTION(EVP_PKEY_fromdata);
    ZWL_LIBCRYPTO_FUNCTION(EVP_PKEY_public_check);
    ZWL_LIBCRYPTO_FUNCTION(EVP_PKEY_free);
    ZWL_LIBCRYPTO_FUNCTION(OSSL_PARAM_construct_utf8_string);
    ZWL_LIBCRYPTO_FUNCTION(OSSL_PARAM_construct_octet_string);
    ZWL_LIBCRYPTO_FUNCTION(OSSL_PARAM_construct_end);
    ZWL_LIBCRYPTO_FUNCTION(ECDSA_SIG_new);
    ZWL_LIBCRYPTO_FUNCTION(ECDSA_SIG_set0);
    ZWL_LIBCRYPTO_FUNCTION(ECDSA_SIG_free);
    ZWL_LIBCRYPTO_FUNCTION(i2d_ECDSA_SIG);
    ZWL_LIBCRYPTO_FUNCTION(BN_bin2bn);
    ZWL_LIBCRYPTO_FUNCTION(BN_free);
    ZWL_LIBCRYPTO_FUNCTION(CRYPTO_free);
    ZWL_LIBCRYPTO_FUNCTION(EVP_MD_CTX_new);
    ZWL_LIBCRYPTO_FUNCTION(EVP_MD_CTX_free);
    ZWL_LIBCRYPTO_FUNCTION(EVP_DigestVerifyInit);
    ZWL_LIBCRYPTO_FUNCTION(EVP_DigestVerify);
#undef ZWL_LIBCRYPTO_FUNCTION
};

// Notes the first name the library lacks in missing.
template <typename Function>
bool find(void* library, const char* name, Function& function, const char*& missing) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function && !missing) missing = name;
    return function != nullptr;
}

// The library, loaded once per process; loaded false when it or one of its
// functions is missing.
const Libcrypto& libcrypto() {
    static Libcrypto lib;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen(ZWL_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            lib.failure = why ? why : ZWL_LIBCRYPTO_SONAME " cannot be loaded";
            return;
        }
        const char* missing = nullptr;
#define ZWL_FIND(name) find(library, #name, lib.name, missing)
        lib.loaded = ZWL_FIND(EVP_Digest) && ZWL_FIND(EVP_sha256) && ZWL_FIND(EVP_PKEY_CTX_new_from_name) &&
                     ZWL_FIND(EVP_PKEY_CTX_new_from_pkey) && ZWL_FIND(EVP_PKEY_CTX_free) &&
                     ZWL_FIND(EVP_PKEY_fromdata_init) && ZWL_FIND(EVP_PKEY_fromdata) &&
                     ZWL_FIND(EVP_PKEY_public_check) && ZWL_FIND(EVP_PKEY_free) &&
                     ZWL_FIND(OSSL_PARAM_construct_utf8_string) &&
                     ZWL_FIND(OSSL_PARAM_construct_octet_string) && ZWL_FIND(OSSL_PARAM_construct_end) &&
                     ZWL_FIND(ECDSA_SIG_new) && ZWL_FIND(ECDSA_SIG_set0) && ZWL_FIND(ECDSA_SIG_free) &&
                     ZWL_FIND(i2d_ECDSA_SIG) && ZWL_FIND(BN_bin2bn) && ZWL_FIND(BN_free) &&
                     ZWL_FIND(CRYPTO_free) && ZWL_FIND(EVP_MD_CTX_new) && ZWL_FIND(EVP_MD_CTX_free) &&
                     ZWL_FIND(EVP_DigestVerifyInit) && ZWL_FIND(EVP_DigestVerify);
#undef ZWL_FIND
        if (!lib.loaded)
            lib.failure = std::string(ZWL_LIBCRYPTO_SONAME " has no ") + (missing ? missing : "?");
        // The library stays loaded for the rest of the process.
    });
    return lib;
}

// The key from its uncompressed point (0x04, x, y); null when the point is
// not on the curve or the library fails.
EVP_PKEY* importKey(const Libcrypto& lib, const P256PublicKey& key) {
    unsigned char point[65];
    point[0] = 0x04;
    for (std::size_t i = 0; i < 32; ++i) {
        point[1 + i] = key.x[i];
        point[33 + i] = key.y[i];
    }
    EVP_PKEY_CTX* context = lib.EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (!context) return nullptr;
    char group[] = "prime256v1";
    OSSL_PARAM parameters[] = {
        lib.OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        lib.OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        lib.OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* imported = nullptr;
    if (lib.EVP_PKEY_fromdata_init(context) != 1 ||
        lib.EVP_PKEY_fromdata(context, &imported, EVP_PKEY_PUBLIC_KEY, parameters) != 1)
        imported = nullptr;
    lib.EVP_PKEY_CTX_free(context);
    if (!imported) return nullptr;

    // The import alone does not promise that the point lies on the curve.
    EVP_PKEY_CTX* check = lib.EVP_PKEY_CTX_new_from_pkey(nullptr, imported, nullptr);
    const bool onCurve = check && lib.EVP_PKEY_public_check(check) == 1;
    lib.EVP_PKEY_CTX_free(check);
    if (!onCurve) {
        lib.EVP_PKEY_free(imported);
        return nullptr;
    }
    return imported;
}

// r and s in the DER form that OpenSSL's verification takes.
bool derSignature(const Libcrypto& lib, const P256Signature& signature, std::string& der) {
    ECDSA_SIG* pair = lib.ECDSA_SIG_new();
    if (!pair) return false;
    BIGNUM* r = lib.BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = lib.BN_bin2bn(signature.data() + 32, 32, nullptr);
    if (!r || !s || lib.ECDSA_SIG_set0(pair, r, s) != 1) {
        lib.BN_free(r);
        lib.BN_free(s);
        lib.ECDSA_SIG_free(pair);
        return false;
    }
    unsigned char* encoded = nullptr;
    const int length = lib.i2d_ECDSA_SIG(pair, &encoded);
    lib.ECDSA_SIG_free(pair);
    if (length <= 0) return false;
    der.assign(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    lib.CRYPTO_free(encoded, __FILE__, __LINE__);
    return true;
}

}  // namespace

bool sha256(const std::string& data, Sha256Digest& digest, SystemError& error) {
    const Libcrypto& lib = libcrypto();
    if (!lib.loaded) {
        error = failureWithoutNumber(lib.failure);
        return false;
    }
    unsigned int length = 0;
    if (lib.EVP_Digest(data.data(), data.size(), digest.data(), &length, lib.EVP_sha256(), nullptr) == 1 &&
        length == digest.size())
        return true;
    error = failureWithoutNumber("EVP_Digest failed");
    return false;
}

SignatureCheck verifyP256Sha256(const P256PublicKey& key, const std::string& message,
                                const P256Signature& signature, SystemError& error) {
    const Libcrypto& lib = libcrypto();
    if (!lib.loaded) {
        error = failureWithoutNumber(lib.failure);
        return SignatureCheck::Unavailable;
    }
    EVP_PKEY* publicKey = importKey(lib, key);
    if (!publicKey) return SignatureCheck::KeyRejected;
    std::string der;
    if (!derSignature(lib, signature, der)) {
        lib.EVP_PKEY_free(publicKey);
        error = failureWithoutNumber("i2d_ECDSA_SIG failed");
        return SignatureCheck::Unavailable;
    }
    SignatureCheck result = SignatureCheck::Unavailable;
    EVP_MD_CTX* context = lib.EVP_MD_CTX_new();
    if (context && lib.EVP_DigestVerifyInit(context, nullptr, lib.EVP_sha256(), nullptr, publicKey) == 1) {
        const int verified =
            lib.EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
        // 0 and the library's own "not this signature" errors alike: the
        // signature is not the key's.
        result = verified == 1 ? SignatureCheck::Valid : SignatureCheck::Invalid;
    } else {
        error = failureWithoutNumber(context ? "EVP_DigestVerifyInit failed" : "EVP_MD_CTX_new failed");
    }
    lib.EVP_MD_CTX_free(context);
    lib.EVP_PKEY_free(publicKey);
    return result;
}

}  // namespace platform
