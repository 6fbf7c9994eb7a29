// SHA-256 and ES256 signature checks with CNG (bcrypt.dll, part of every
// Windows since Vista; Wine's uses GnuTLS for ECDSA).
#include "platform/crypto.h"

// windows.h comes first: bcrypt.h builds on it.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

const NTSTATUS SUCCESS = 0;
const NTSTATUS INVALID_SIGNATURE = static_cast<NTSTATUS>(0xC000A000L);
const NTSTATUS NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002L);
const NTSTATUS NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBL);

// A failed call of CNG's, in its own terms: the call and its NTSTATUS.
[[gnu::cold]] SystemError cngFailure(const char* call, NTSTATUS status) {
    char text[96];
    std::snprintf(text, sizeof text, "%s: NTSTATUS 0x%08lX", call,
                  static_cast<unsigned long>(static_cast<ULONG>(status)));
    SystemError error = failureWithoutNumber(text);
    error.number = static_cast<int>(status);
    return error;
}

// An algorithm provider for one use, closed with its holder.
class Algorithm {
public:
    explicit Algorithm(const wchar_t* name) {
        status_ = BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0);
        if (status_ != SUCCESS) handle_ = nullptr;
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    ~Algorithm() {
        if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    BCRYPT_ALG_HANDLE get() const { return handle_; }
    SystemError failure() const { return cngFailure("BCryptOpenAlgorithmProvider", status_); }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
    NTSTATUS status_ = SUCCESS;
};

}  // namespace

bool sha256(const std::string& data, Sha256Digest& digest, SystemError& error) {
    Algorithm algorithm(BCRYPT_SHA256_ALGORITHM);
    if (!algorithm.get()) {
        error = algorithm.failure();
        return false;
    }
    // BCryptHash takes no const input; it does not write to it.
    std::string input = data;
    const NTSTATUS status =
        BCryptHash(algorithm.get(), nullptr, 0, reinterpret_cast<PUCHAR>(input.empty() ? nullptr : &input[0]),
                   static_cast<ULONG>(input.size()), digest.data(), static_cast<ULONG>(digest.size()));
    if (status == SUCCESS) return true;
    error = cngFailure("BCryptHash", status);
    return false;
}

SignatureCheck verifyP256Sha256(const P256PublicKey& key, const std::string& message,
                                const P256Signature& signature, SystemError& error) {
    Sha256Digest digest;
    if (!sha256(message, digest, error)) return SignatureCheck::Unavailable;

    Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!algorithm.get()) {
        error = algorithm.failure();
        return SignatureCheck::Unavailable;
    }

    // BCRYPT_ECCKEY_BLOB, then x and y.
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    BCRYPT_ECCKEY_BLOB header;
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = 32;
    std::memcpy(blob, &header, sizeof header);
    std::memcpy(blob + sizeof header, key.x.data(), 32);
    std::memcpy(blob + sizeof header + 32, key.y.data(), 32);

    BCRYPT_KEY_HANDLE imported = nullptr;
    const NTSTATUS import =
        BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported, blob, sizeof blob, 0);
    // A system without ECDSA (Wine without GnuTLS) says so; anything else
    // refuses the point.
    if (import == NOT_IMPLEMENTED || import == NOT_SUPPORTED) {
        error = cngFailure("BCryptImportKeyPair", import);
        return SignatureCheck::Unavailable;
    }
    if (import != SUCCESS) return SignatureCheck::KeyRejected;

    P256Signature copy = signature;
    const NTSTATUS status =
        BCryptVerifySignature(imported, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                              copy.data(), static_cast<ULONG>(copy.size()), 0);
    BCryptDestroyKey(imported);
    if (status == SUCCESS) return SignatureCheck::Valid;
    if (status == INVALID_SIGNATURE) return SignatureCheck::Invalid;
    error = cngFailure("BCryptVerifySignature", status);
    return SignatureCheck::Unavailable;
}

}  // namespace platform
