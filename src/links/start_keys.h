// The owner's public keys for start links: start-keys.pem, one or more
// "-----BEGIN PUBLIC KEY-----" blocks, each the SubjectPublicKeyInfo of a
// P-256 key, picked by the RFC 7638 thumbprint that tokens carry as kid.
#pragma once

#include <string>
#include <vector>

#include "links/refusal.h"
#include "platform/crypto.h"

struct StartKey {
    std::string kid;  // RFC 7638 JWK thumbprint, base64url
    platform::P256PublicKey point;
    std::string file;  // the key file it was read from, for the log
};

// The RFC 7638 thumbprint of the key as its JWK ({"crv","kty","x","y"}),
// base64url; empty when SHA-256 failed, and error says why.
std::string keyThumbprint(const platform::P256PublicKey& point, platform::SystemError& error);

// The P-256 point of a DER SubjectPublicKeyInfo; false for any other key.
bool readP256SubjectPublicKeyInfo(const std::string& der, platform::P256PublicKey& point);

// The keys of a key file's text. A block that is not a P-256 public key,
// and a private key anywhere in the file, are refused in problems.
struct KeyFileRead {
    std::vector<StartKey> keys;
    std::vector<Refusal> problems;
};
KeyFileRead readStartKeys(const std::string& pem);

// Every key a start link may be signed with: the user's own file
// (beside allowed-origins.txt), when nobody but the user (or the
// administrators) can have changed it, and the machine-wide one, when only
// the administrators can have (platform/trusted_file.h). notes say what was
// passed over and why; userFile and machineFile are the two paths (for the
// log when no key was found).
struct StartKeys {
    std::vector<StartKey> keys;
    std::vector<Refusal> notes;
    std::string userFile;
    std::string machineFile;
};
StartKeys loadStartKeys();

extern const char* const START_KEYS_FILE;  // "start-keys.pem"
