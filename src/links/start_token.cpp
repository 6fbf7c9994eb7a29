/*
 * Checks a compact JWS start token against the loaded keys and the clock, in a fixed order. The
 * token is split into three parts, and the header is read and checked to pick the key by kid. The
 * ES256 signature is verified over the first two parts, and only then are the claims read. Each
 * helper returns a Refusal naming the part and the rule broken, and checkStartToken stops at the
 * first. The TokenCheck it returns carries that refusal together with whatever claims were read
 * before it, so a late refusal can still be logged with jti and user id.
 */
#include "links/start_token.h"

#include "links/base64.h"
#include "links/jti.h"
#include "links/strict_json.h"
#include "platform/crypto.h"

namespace {

const char* const ALGORITHM = "ES256";
const char* const TOKEN_TYPE = "zanfiro-start+jwt";
const char* const AUDIENCE = "zanfiro-web-launcher";
// Whether text (valid UTF-8) holds a control character: C0, DEL or C1.
bool holdsControlCharacter(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// check is taken by value, so the fields already filled stay with the refusal.
TokenCheck refused(TokenCheck check, const Refusal& refusal) {
    check.refusal = refusal;
    return check;
}

// Which key files were read and the kids they hold, for a refused kid: the
// owner sees at once whether the installed key is the signer's.
std::string keysHeld(const std::vector<StartKey>& keys) {
    // Keys of one file in a row share one entry: k1 and k2 from file A and k3 from B give "A holds
    // k1, k2; B holds k3", and no keys give an empty text.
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
Refusal readPart(const std::string& encoded, const char* part, JsonObject& object) {
    std::string json;
    // Both kinds of failure come out prefixed with the part, as in "header: not canonical
    // base64url".
    if (!decodeBase64Url(encoded, json)) return Refusal("not canonical base64url").in(part);
    const Refusal read = readStrictJsonObject(json, object);
    return read.refused() ? read.in(part) : read;
}

// The rule a string member breaks; none when it is there and a string.
Refusal stringMember(const JsonObject& object, const char* part, const char* name, std::string& value) {
    const JsonMember* member = object.find(name);
    if (!member) return Refusal(std::string(part) + ": no " + name);
    if (member->kind != JsonMember::Kind::String)
        return Refusal(std::string(part) + ": " + name + " is not a string");
    value = member->text;
    return Refusal();
}

Refusal integerMember(const JsonObject& object, const char* name, std::int64_t& value) {
    const JsonMember* member = object.find(name);
    if (!member) return Refusal(std::string("claims: no ") + name);
    if (member->kind != JsonMember::Kind::Integer)
        return Refusal(std::string("claims: ") + name + " is not an integer");
    value = member->integer;
    return Refusal();
}

Refusal checkHeader(const JsonObject& header, const std::vector<StartKey>& keys, const StartKey*& key) {
    // Only alg, typ and kid are allowed; the offending name is quoted and cut by quotedFromLink.
    for (const JsonMember& member : header.members)
        if (member.name != "alg" && member.name != "typ" && member.name != "kid")
            return Refusal("header: unexpected member " + quotedFromLink(member.name));
    std::string value;
    Refusal rule = stringMember(header, "header", "alg", value);
    if (rule.refused()) return rule;
    if (value != ALGORITHM) return Refusal("header: alg is not ES256");
    rule = stringMember(header, "header", "typ", value);
    if (rule.refused()) return rule;
    if (value != TOKEN_TYPE) return Refusal("header: typ is not zanfiro-start+jwt");
    rule = stringMember(header, "header", "kid", value);
    if (rule.refused()) return rule;
    // key points into keys, so keys must outlive its use in checkStartToken; an empty key list
    // always ends in the unknown-kid refusal.
    for (const StartKey& candidate : keys) {
        if (candidate.kid == value) {
            key = &candidate;
            return Refusal();
        }
    }
    // The kid is the signer's: a thumbprint has only base64url characters,
    // anything else is cut from the log.
    std::string shown;
    // At most 64 characters, each one outside the jti alphabet shown as '?'.
    for (char c : value.substr(0, 64)) shown += isJtiCharacter(c) ? c : '?';
    return Refusal("header: unknown kid " + shown + " (" + keysHeld(keys) + ")");
}

Refusal checkSignature(const std::string& encoded, const std::string& signedText, const StartKey& key) {
    std::string bytes;
    if (!decodeBase64Url(encoded, bytes)) return Refusal("signature: not canonical base64url");
    // ES256 in JWS is r and s side by side; a DER signature is longer.
    if (bytes.size() != 64) return Refusal("signature: not 64 bytes (r||s)");
    platform::P256Signature signature;
    bool rZero = true, sZero = true;
    for (std::size_t i = 0; i < 64; ++i) {
        signature[i] = static_cast<unsigned char>(bytes[i]);
        // The half the byte lies in picks which flag is cleared.
        if (signature[i] != 0) (i < 32 ? rZero : sZero) = false;
    }
    // No valid signature has r or s zero; some verifiers have once accepted one.
    if (rZero || sZero) return Refusal("signature: r or s is zero");
    platform::SystemError error;
    // Unavailable falls out of the switch to the last return, which reports the platform's error
    // text.
    switch (platform::verifyP256Sha256(key.point, signedText, signature, error)) {
        case platform::SignatureCheck::Valid:
            return Refusal();
        case platform::SignatureCheck::Invalid:
            return Refusal("signature: does not verify with key " + key.kid);
        case platform::SignatureCheck::KeyRejected:
            return Refusal("signature: key " + key.kid + " is not a P-256 public key");
        case platform::SignatureCheck::Unavailable:
            break;
    }
    return Refusal("signature: the system's cryptography failed: " + error.text);
}

Refusal checkClaims(const JsonObject& claims, std::int64_t now, TokenCheck& check) {
    // Unknown names are refused before any value is read.
    for (const JsonMember& member : claims.members) {
        const std::string& name = member.name;
        if (name != "aud" && name != "sub" && name != "iat" && name != "exp" && name != "jti" &&
            name != "origin")
            return Refusal("claims: unexpected member " + quotedFromLink(name));
    }
    // jti and sub first, so that every later refusal can name them.
    std::string jti;
    Refusal rule = stringMember(claims, "claims", "jti", jti);
    if (rule.refused()) return rule;
    // The same rule as isJti, checked in two steps so that the refusal says whether the length or
    // a character failed.
    if (jti.size() < SHORTEST_JTI || jti.size() > LONGEST_JTI)
        return Refusal("claims: jti is not 16 to 64 characters");
    for (char c : jti)
        if (!isJtiCharacter(c)) return Refusal("claims: jti holds a character outside [A-Za-z0-9_-]");
    check.jti = jti;

    std::string sub;
    rule = stringMember(claims, "claims", "sub", sub);
    if (rule.refused()) return rule;
    // userId and claimsRead are set before the control-character test, so a refused sub still
    // reaches the caller.
    check.userId = sub;
    check.claimsRead = true;
    if (holdsControlCharacter(sub)) return Refusal("claims: sub holds a control character");

    std::string audience;
    rule = stringMember(claims, "claims", "aud", audience);
    if (rule.refused()) return rule;
    if (audience != AUDIENCE) return Refusal("claims: aud is not zanfiro-web-launcher");

    // origin is optional; hasOrigin tells an absent origin from an empty one.
    if (const JsonMember* origin = claims.find("origin")) {
        if (origin->kind != JsonMember::Kind::String) return Refusal("claims: origin is not a string");
        check.hasOrigin = true;
        check.origin = origin->text;
    }

    std::int64_t issued = 0, expires = 0;
    rule = integerMember(claims, "iat", issued);
    if (rule.refused()) return rule;
    rule = integerMember(claims, "exp", expires);
    if (rule.refused()) return rule;
    if (issued < 0) return Refusal("claims: iat is before 1970");
    // For example iat 100 with exp 100 is refused here; the next test caps exp - iat at
    // MOST_TOKEN_LIFETIME_SECONDS.
    if (expires <= issued) return Refusal("claims: exp is not after iat");
    if (expires - issued > MOST_TOKEN_LIFETIME_SECONDS)
        return Refusal("claims: exp is more than 300 s after iat");
    // Stored before the clock tests, so a clock refusal still carries them.
    check.issued = issued;
    check.expires = expires;

    // CLOCK_SKEW_SECONDS widens both ends: with now 1000 and skew S, an iat up to 1000 + S and an
    // exp down to 1000 - S are accepted, and the refusal gives the distance in seconds.
    if (issued > now + CLOCK_SKEW_SECONDS)
        return Refusal("clock: issued " + std::to_string(issued - now) + " s in the future");
    if (expires < now - CLOCK_SKEW_SECONDS)
        return Refusal("clock: expired " + std::to_string(now - expires) + " s ago");
    return Refusal();
}

}  // namespace

TokenCheck checkStartToken(const std::string& token, const std::vector<StartKey>& keys, std::int64_t now) {
    TokenCheck check;
    // For "h.c.s" the dots are at 1 and 3; "h.c" and "h.c.s.x" are both refused as not three
    // parts.
    const std::size_t firstDot = token.find('.');
    const std::size_t secondDot = firstDot == std::string::npos ? firstDot : token.find('.', firstDot + 1);
    if (secondDot == std::string::npos || token.find('.', secondDot + 1) != std::string::npos)
        return refused(check, Refusal("token: not three parts"));
    const std::string encodedHeader = token.substr(0, firstDot);
    const std::string encodedClaims = token.substr(firstDot + 1, secondDot - firstDot - 1);
    const std::string encodedSignature = token.substr(secondDot + 1);

    JsonObject header;
    Refusal rule = readPart(encodedHeader, "header", header);
    if (rule.refused()) return refused(check, rule);
    // checkHeader sets key only when it refuses nothing, so the dereference below is reached only
    // with a key.
    const StartKey* key = nullptr;
    rule = checkHeader(header, keys, key);
    if (rule.refused()) return refused(check, rule);

    // Nothing the claims say is read before the signature holds.
    rule = checkSignature(encodedSignature, token.substr(0, secondDot), *key);
    if (rule.refused()) return refused(check, rule);

    JsonObject claims;
    rule = readPart(encodedClaims, "claims", claims);
    if (rule.refused()) return refused(check, rule);
    rule = checkClaims(claims, now, check);
    if (rule.refused()) return refused(check, rule);
    // The token holds: the check goes back filled by checkClaims, with an empty refusal.
    check.refusal = Refusal();
    return check;
}
