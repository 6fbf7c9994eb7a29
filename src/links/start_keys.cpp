/*
 * Finds the P-256 public keys that start links may be signed with. loadStartKeys reads the
 * per-user file and then the machine-wide file, each through readKeyFile. readKeyFile takes a
 * file's text only when its keeper alone can have changed it, and passes the text to
 * readStartKeys. readStartKeys walks the PEM line by line, decodes each public-key block with
 * strict base64, matches it against the one fixed P-256 SubjectPublicKeyInfo form and names it by
 * its RFC 7638 thumbprint. Keys from both files end up in one list, the user file's first, each
 * stamped with its file, and whatever was passed over becomes a note or problem rather than an
 * error.
 */
#include "links/start_keys.h"

#include "links/base64.h"
#include "platform/folders.h"
#include "platform/machine_config.h"
#include "platform/trusted_file.h"

// Shared through the header's extern declaration; pathIn joins it to the zanfiro folder under
// either configuration folder.
const char* const START_KEYS_FILE = "start-keys.pem";

namespace {

// A key file holds a few keys; anything far larger is not one.
const std::size_t MOST_BYTES = 64 * 1024;

// SEQUENCE { SEQUENCE { OID ecPublicKey, OID prime256v1 }, BIT STRING of 66
// bytes: no unused bits, 0x04 (uncompressed), x, y }: the one form of a
// P-256 public key, so it is compared whole rather than parsed.
const unsigned char P256_SPKI_HEADER[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                          0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                          0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
// Used both to check the exact DER length (the header plus 64 bytes of x and y) and as the offset
// where x starts.
const std::size_t HEADER_SIZE = sizeof P256_SPKI_HEADER;

// Plain arrays, not std::string: nothing of this runs before it is needed.
const char BEGIN_PUBLIC[] = "-----BEGIN PUBLIC KEY-----";
const char END_PUBLIC[] = "-----END PUBLIC KEY-----";

// Trailing carriage returns, spaces and tabs are dropped, so CRLF files and stray blanks still
// match the BEGIN and END lines exactly; leading blanks are kept.
std::string withoutLineEnd(const std::string& line) {
    std::string trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' ' || trimmed.back() == '\t'))
        trimmed.pop_back();
    return trimmed;
}

// The 32 coordinate bytes as a string, the form encodeBase64Url takes.
std::string bytesOf(const std::array<unsigned char, 32>& value) {
    return std::string(reinterpret_cast<const char*>(value.data()), value.size());
}

// Reads one file into keys when its keeper alone can have changed it; what
// was passed over goes to notes.
void readKeyFile(const std::string& path, platform::Keeper keeper, StartKeys& found) {
    std::string text, why;
    // Missing is silent, since a file nobody installed is no fault; Failed keeps only the
    // platform's reason, Untrusted adds the path.
    switch (platform::readTrustedFile(path, keeper, MOST_BYTES, text, why)) {
        case platform::TrustedRead::Missing:
            return;
        case platform::TrustedRead::Untrusted:
            // Anyone else who can change it could sign links of their own.
            found.notes.push_back(Refusal(path + " ignored: " + why));
            return;
        case platform::TrustedRead::Failed:
            found.notes.push_back(Refusal(why));
            return;
        case platform::TrustedRead::Read:
            break;
    }
    // Problems from the text are prefixed with the path. The extra note is added only when the
    // file said nothing at all, so a file holding just a private key is reported once, not twice.
    KeyFileRead read = readStartKeys(text);
    for (const Refusal& problem : read.problems) found.notes.push_back(problem.in(path.c_str()));
    if (read.keys.empty() && read.problems.empty())
        found.notes.push_back(Refusal(path + " holds no public key"));
    // readStartKeys leaves file empty; it is filled here so that a refused kid can name where each
    // key came from.
    for (StartKey& key : read.keys) key.file = path;
    found.keys.insert(found.keys.end(), read.keys.begin(), read.keys.end());
}

std::string pathIn(const std::string& folder) {
    const char sep = platform::pathSeparator();
    return folder + sep + "zanfiro" + sep + START_KEYS_FILE;
}

}  // namespace

// For example the JWK is {"crv":"P-256","kty":"EC","x":"…","y":"…"}, each 32-byte coordinate as 43
// base64url characters, and the 32-byte digest likewise gives a 43-character kid.
std::string keyThumbprint(const platform::P256PublicKey& point, platform::SystemError& error) {
    // RFC 7638: the required members only, in lexicographic order, no blanks.
    const std::string jwk = "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + encodeBase64Url(bytesOf(point.x)) +
                            "\",\"y\":\"" + encodeBase64Url(bytesOf(point.y)) + "\"}";
    platform::Sha256Digest digest;
    // The empty string is the failure signal: readStartKeys tests kid.empty(), not the error.
    if (!platform::sha256(jwk, digest, error)) return std::string();
    return encodeBase64Url(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// No ASN.1 parsing: any other length, or any header byte that differs (another curve, a compressed
// point), is refused.
bool readP256SubjectPublicKeyInfo(const std::string& der, platform::P256PublicKey& point) {
    if (der.size() != HEADER_SIZE + 64) return false;
    for (std::size_t i = 0; i < HEADER_SIZE; ++i)
        if (static_cast<unsigned char>(der[i]) != P256_SPKI_HEADER[i]) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        point.x[i] = static_cast<unsigned char>(der[HEADER_SIZE + i]);
        point.y[i] = static_cast<unsigned char>(der[HEADER_SIZE + 32 + i]);
    }
    return true;
}

KeyFileRead readStartKeys(const std::string& pem) {
    KeyFileRead read;
    bool inBlock = false;
    bool privateSeen = false;
    std::string body;
    int blockNumber = 0;
    std::size_t start = 0;
    // The <= reads the text after the last newline too; a trailing newline gives one last empty
    // line, and an empty file one empty line, both ignored outside a block.
    while (start <= pem.size()) {
        std::size_t end = pem.find('\n', start);
        if (end == std::string::npos) end = pem.size();
        const std::string line = withoutLineEnd(pem.substr(start, end - start));
        start = end + 1;

        // Outside a block every line except BEGIN and a private-key marker is ignored, so comments
        // and other text may stand around the keys.
        if (!inBlock) {
            if (line == BEGIN_PUBLIC) {
                inBlock = true;
                body.clear();
                ++blockNumber;
            } else if (line.find("PRIVATE KEY") != std::string::npos && !privateSeen) {
                // The owner's signing key belongs on the owner's server only.
                privateSeen = true;
                // privateSeen keeps this to a single problem however many private-key lines the
                // file has.
                read.problems.push_back(
                    Refusal("holds a private key (ignored; keep it on the signing server only)"));
            }
            continue;
        }
        // Inside a block every line up to END is body, trimmed and joined without separators; a
        // second BEGIN line here becomes body and fails base64.
        if (line != END_PUBLIC) {
            body += line;
            continue;
        }
        inBlock = false;
        std::string der;
        platform::P256PublicKey point;
        // blockNumber counts BEGIN lines from 1, so each problem names its block in file order.
        if (!decodeBase64(body, der)) {
            read.problems.push_back(Refusal("public key " + std::to_string(blockNumber) + " is not base64"));
        } else if (!readP256SubjectPublicKeyInfo(der, point)) {
            read.problems.push_back(
                Refusal("public key " + std::to_string(blockNumber) + " is not a P-256 key"));
        } else {
            platform::SystemError error;
            const std::string kid = keyThumbprint(point, error);
            if (kid.empty()) {
                read.problems.push_back(
                    Refusal("public key " + std::to_string(blockNumber) + ": SHA-256 failed: " + error.text));
            } else {
                read.keys.push_back(StartKey{kid, point, std::string()});
            }
        }
    }
    // A block still open at the end is reported and its body dropped.
    if (inBlock)
        read.problems.push_back(Refusal("public key " + std::to_string(blockNumber) + " has no end line"));
    return read;
}

// The user file comes first, so its keys come first and are listed first when a kid is refused. A
// folder that cannot be located becomes a note, and the other file is still read.
StartKeys loadStartKeys() {
    StartKeys found;
    std::string folder;
    platform::SystemError error;
    if (platform::userConfigFolder(folder, error)) {
        found.userFile = pathIn(folder);
        readKeyFile(found.userFile, platform::Keeper::User, found);
    } else {
        found.notes.push_back(Refusal("no per-user key file: " + error.text));
    }
    if (platform::machineConfigFolder(folder, error)) {
        found.machineFile = pathIn(folder);
        readKeyFile(found.machineFile, platform::Keeper::Administrators, found);
    } else {
        found.notes.push_back(Refusal("no machine-wide key file: " + error.text));
    }
    return found;
}
