#include "links/start_token.h"

#include "links/base64.h"
#include "links/jti.h"
#include "links/strict_json.h"
#include "links/user_id.h"
#include "platform/crypto.h"

namespace {

const char* const ALGORITHM = "ES256";
const char* const TOKEN_TYPE = "zanfiro-start+jwt";
const char* const AUDIENCE = "zanfiro-web-launcher";
// The most of a member's name that a refusal shows.
const std::size_t MOST_NAME_BYTES = 64;

TokenCheck refused(TokenCheck check, const std::string& rule) {
    check.accepted = false;
    check.refusal = rule;
    return check;
}

// A member's name as a refusal shows it: the token's own text, cut short.
// The log's writer makes whatever it holds one line.
std::string shownName(const std::string& name) {
    if (name.size() <= MOST_NAME_BYTES) return "\"" + name + "\"";
    std::size_t end = MOST_NAME_BYTES;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return "\"" + name.substr(0, end) + "\"...";
}

// Which key files were read and the kids they hold, for a refused kid: the
// owner sees at once whether the installed key is the signer's.
std::string keysHeld(const std::vector<StartKey>& keys) {
    std::string text;
    std::string file;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i == 0 || keys[i].file != file) {
            file = keys[i].file;
            text += (i == 0 ? "" : "; ") + (file.empty() ? std::string("(no file)") : file) + " holds ";
        } else {
            text += ", ";
        }
        text += keys[i].kid;
    }
    return text;
}

// Reads one part of the token as a strict JSON object; the rule that
// refused it otherwise.
std::string readPart(const std::string& encoded, const char* part, JsonObject& object) {
    std::string json;
    if (!decodeBase64Url(encoded, json)) return std::string(part) + ": not canonical base64url";
    std::string duplicate;
    switch (readStrictJsonObject(json, object, duplicate)) {
        case JsonRead::Read:
            return std::string();
        case JsonRead::NotJson:
            return std::string(part) + ": not JSON";
        case JsonRead::NotAnObject:
            return std::string(part) + ": not a JSON object";
        case JsonRead::DuplicateMember:
            return std::string(part) + ": member " + shownName(duplicate) + " twice";
    }
    return std::string(part) + ": not JSON";
}

// The rule a string member breaks, or "" when it is there and a string.
std::string stringMember(const JsonObject& object, const char* part, const char* name, std::string& value) {
    const JsonMember* member = object.find(name);
    if (!member) return std::string(part) + ": no " + name;
    if (member->kind != JsonMember::Kind::String) return std::string(part) + ": " + name + " is not a string";
    value = member->text;
    return std::string();
}

std::string integerMember(const JsonObject& object, const char* name, std::int64_t& value) {
    const JsonMember* member = object.find(name);
    if (!member) return std::string("claims: no ") + name;
    if (member->kind != JsonMember::Kind::Integer) return std::string("claims: ") + name + " is not an integer";
    value = member->integer;
    return std::string();
}

std::string checkHeader(const JsonObject& header, const std::vector<StartKey>& keys, const StartKey*& key) {
    for (const JsonMember& member : header.members)
        if (member.name != "alg" && member.name != "typ" && member.name != "kid")
            return "header: unexpected member " + shownName(member.name);
    std::string value;
    std::string rule = stringMember(header, "header", "alg", value);
    if (!rule.empty()) return rule;
    if (value != ALGORITHM) return "header: alg is not ES256";
    rule = stringMember(header, "header", "typ", value);
    if (!rule.empty()) return rule;
    if (value != TOKEN_TYPE) return "header: typ is not zanfiro-start+jwt";
    rule = stringMember(header, "header", "kid", value);
    if (!rule.empty()) return rule;
    for (const StartKey& candidate : keys) {
        if (candidate.kid == value) {
            key = &candidate;
            return std::string();
        }
    }
    // The kid is the signer's: a thumbprint has only base64url characters,
    // anything else is cut from the log.
    std::string shown;
    for (char c : value.substr(0, 64)) shown += isJtiCharacter(c) ? c : '?';
    return "header: unknown kid " + shown + " (" + keysHeld(keys) + ")";
}

std::string checkSignature(const std::string& encoded, const std::string& signedText, const StartKey& key) {
    std::string bytes;
    if (!decodeBase64Url(encoded, bytes)) return "signature: not canonical base64url";
    // ES256 in JWS is r and s side by side; a DER signature is longer.
    if (bytes.size() != 64) return "signature: not 64 bytes (r||s)";
    platform::P256Signature signature;
    bool rZero = true, sZero = true;
    for (std::size_t i = 0; i < 64; ++i) {
        signature[i] = static_cast<unsigned char>(bytes[i]);
        if (signature[i] != 0) (i < 32 ? rZero : sZero) = false;
    }
    // No valid signature has r or s zero; some verifiers have once accepted one.
    if (rZero || sZero) return "signature: r or s is zero";
    platform::SystemError error;
    switch (platform::verifyP256Sha256(key.point, signedText, signature, error)) {
        case platform::SignatureCheck::Valid:
            return std::string();
        case platform::SignatureCheck::Invalid:
            return "signature: does not verify with key " + key.kid;
        case platform::SignatureCheck::KeyRejected:
            return "signature: key " + key.kid + " is not a P-256 public key";
        case platform::SignatureCheck::Unavailable:
            break;
    }
    return "signature: the system's cryptography failed: " + error.text;
}

std::string checkClaims(const JsonObject& claims, std::int64_t now, TokenCheck& check) {
    for (const JsonMember& member : claims.members) {
        const std::string& name = member.name;
        if (name != "aud" && name != "sub" && name != "iat" && name != "exp" && name != "jti" && name != "origin")
            return "claims: unexpected member " + shownName(name);
    }
    // jti and sub first, so that every later refusal can name them.
    std::string jti;
    std::string rule = stringMember(claims, "claims", "jti", jti);
    if (!rule.empty()) return rule;
    if (jti.size() < SHORTEST_JTI || jti.size() > LONGEST_JTI) return "claims: jti is not 16 to 64 characters";
    for (char c : jti)
        if (!isJtiCharacter(c)) return "claims: jti holds a character outside [A-Za-z0-9_-]";
    check.jti = jti;

    std::string sub;
    rule = stringMember(claims, "claims", "sub", sub);
    if (!rule.empty()) return rule;
    check.userId = sub;
    check.claimsRead = true;
    if (holdsControlCharacter(sub)) return "claims: sub holds a control character";

    std::string audience;
    rule = stringMember(claims, "claims", "aud", audience);
    if (!rule.empty()) return rule;
    if (audience != AUDIENCE) return "claims: aud is not zanfiro-web-launcher";

    if (const JsonMember* origin = claims.find("origin")) {
        if (origin->kind != JsonMember::Kind::String) return "claims: origin is not a string";
        check.hasOrigin = true;
        check.origin = origin->text;
    }

    std::int64_t issued = 0, expires = 0;
    rule = integerMember(claims, "iat", issued);
    if (!rule.empty()) return rule;
    rule = integerMember(claims, "exp", expires);
    if (!rule.empty()) return rule;
    if (issued < 0) return "claims: iat is before 1970";
    if (expires <= issued) return "claims: exp is not after iat";
    if (expires - issued > MOST_TOKEN_LIFETIME_SECONDS) return "claims: exp is more than 300 s after iat";
    check.issued = issued;
    check.expires = expires;

    if (issued > now + CLOCK_SKEW_SECONDS)
        return "clock: issued " + std::to_string(issued - now) + " s in the future";
    if (expires < now - CLOCK_SKEW_SECONDS) return "clock: expired " + std::to_string(now - expires) + " s ago";
    return std::string();
}

}  // namespace

TokenCheck checkStartToken(const std::string& token, const std::vector<StartKey>& keys, std::int64_t now) {
    TokenCheck check;
    const std::size_t firstDot = token.find('.');
    const std::size_t secondDot = firstDot == std::string::npos ? firstDot : token.find('.', firstDot + 1);
    if (secondDot == std::string::npos || token.find('.', secondDot + 1) != std::string::npos)
        return refused(check, "token: not three parts");
    const std::string encodedHeader = token.substr(0, firstDot);
    const std::string encodedClaims = token.substr(firstDot + 1, secondDot - firstDot - 1);
    const std::string encodedSignature = token.substr(secondDot + 1);

    JsonObject header;
    std::string rule = readPart(encodedHeader, "header", header);
    if (!rule.empty()) return refused(check, rule);
    const StartKey* key = nullptr;
    rule = checkHeader(header, keys, key);
    if (!rule.empty()) return refused(check, rule);

    // Nothing the claims say is read before the signature holds.
    rule = checkSignature(encodedSignature, token.substr(0, secondDot), *key);
    if (!rule.empty()) return refused(check, rule);

    JsonObject claims;
    rule = readPart(encodedClaims, "claims", claims);
    if (!rule.empty()) return refused(check, rule);
    rule = checkClaims(claims, now, check);
    if (!rule.empty()) return refused(check, rule);
    check.accepted = true;
    return check;
}
