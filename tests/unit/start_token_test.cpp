// The start token's rules, through the portable code on the fake platform's
// cryptography (tests/fake): which token is accepted, and which rule refuses
// each other one.
#include "links/start_token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "links/base64.h"
#include "unit/start_link_support.h"

namespace {

using startlinks::NOW;

// One row of the header and claims table. Both JSON texts are signed together by key a. An empty
// expected means the token must be accepted; otherwise expected only has to match the start of
// refusal.why(), so a refusal may carry detail after it.
struct Case {
    const char* name;
    std::string header;  // JSON text, as signed
    std::string claims;  // JSON text, as signed
    std::string expected;  // "" for accepted, else the start of the refusal
};

// fake::reset runs after every test. Tests here change fake::state(): one replaces verifySignature
// and one reads the verification count. Resetting keeps those changes from reaching the next test.
class StartToken : public ::testing::Test {
protected:
    void TearDown() override { fake::reset(); }
    // Two keys built from fixed coordinate bytes, each with the thumbprint kid computed by
    // makeKey; both() gives the list {a, b} that every check is handed unless a test narrows it.
    startlinks::Keys keys;
};

TEST_F(StartToken, RulesOfHeaderAndClaims) {
    // Every token in this table names key a and is signed by key a, so the header's kid is found
    // and the signature verifies; any refusal must come from a header or claims rule.
    const std::string kid = keys.a.kid;
    const std::string goodHeader = startlinks::header(kid);
    // claims wraps a member list in braces and adds nothing else, so each case controls every
    // member, its order and its spelling.
    auto claims = [](const std::string& members) { return "{" + members + "}"; };
    const std::string aud = "\"aud\":\"zanfiro-web-launcher\"";
    const std::string sub = "\"sub\":\"42\"";
    const std::string jti = "\"jti\":\"abcdefghijklmnop0123\"";
    const std::string iat = "\"iat\":" + std::to_string(NOW);
    const std::string exp = "\"exp\":" + std::to_string(NOW + 60);
    // with appends extra members after the five good ones. A duplicate or sixth member therefore
    // comes last, after the good member of the same name has already been read.
    auto with = [&](const std::string& extra) { return claims(aud + "," + sub + "," + iat + "," + exp + "," + jti + extra); };
    // dates keeps aud, sub and jti as in the good claims and puts only iat and exp under the
    // case's control.
    auto dates = [&](std::int64_t issued, std::int64_t expires) {
        return claims(aud + "," + sub + ",\"iat\":" + std::to_string(issued) + ",\"exp\":" + std::to_string(expires) +
                      "," + jti);
    };
    // The good claims hold five members: aud, sub, iat, exp and jti. An origin is the only sixth
    // one the cases accept.
    const std::string good = with("");

    // The rows go from header rules through strict JSON to the claims' allow-list and the dates.
    // The date rows trace the limits: a life of exp minus iat equal to 300 passes and 301 fails.
    // An exp 60 s before NOW passes, while 61 s before gives "expired 61 s ago". An iat 60 s after
    // NOW passes, while 61 s after gives "issued 61 s in the future". An exp at the largest int64
    // must still fail the life rule.
    const std::vector<Case> cases = {
        {"good", goodHeader, good, ""},
        {"good with an origin", goodHeader, with(",\"origin\":\"https://shop.example\""), ""},
        {"good, members in another order", "{\"kid\":\"" + kid + "\",\"typ\":\"zanfiro-start+jwt\",\"alg\":\"ES256\"}",
         claims(jti + "," + exp + "," + iat + "," + sub + "," + aud), ""},
        {"good, blanks between tokens", "{ \"alg\" : \"ES256\" , \"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid + "\" }",
         good, ""},
        // The header: exactly alg, typ and kid.
        {"header member beyond the three", "{\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid +
                                               "\",\"jku\":\"https://evil.example/k\"}",
         good, "header: unexpected member \"jku\""},
        {"header crit", "{\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid + "\",\"crit\":[]}", good,
         "header: unexpected member \"crit\""},
        {"alg none", "{\"alg\":\"none\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid + "\"}", good,
         "header: alg is not ES256"},
        {"alg HS256", "{\"alg\":\"HS256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid + "\"}", good,
         "header: alg is not ES256"},
        {"alg in lower case", "{\"alg\":\"es256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid + "\"}", good,
         "header: alg is not ES256"},
        {"alg missing", "{\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid + "\"}", good, "header: no alg"},
        {"alg not a string", "{\"alg\":[\"ES256\"],\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid + "\"}", good,
         "header: alg is not a string"},
        {"typ JWT", "{\"alg\":\"ES256\",\"typ\":\"JWT\",\"kid\":\"" + kid + "\"}", good,
         "header: typ is not zanfiro-start+jwt"},
        {"typ missing", "{\"alg\":\"ES256\",\"kid\":\"" + kid + "\"}", good, "header: no typ"},
        {"kid missing", "{\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\"}", good, "header: no kid"},
        {"kid unknown", startlinks::header("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), good,
         "header: unknown kid AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        {"kid number", "{\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":7}", good,
         "header: kid is not a string"},
        // Strict JSON.
        {"header alg twice", "{\"alg\":\"none\",\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid + "\"}",
         good, "header: member \"alg\" twice"},
        {"header data after the object", goodHeader + "{}", good, "header: not JSON"},
        {"header with a byte order mark", "\xEF\xBB\xBF" + goodHeader, good, "header: not JSON"},
        {"header an array", "[\"ES256\"]", good, "header: not a JSON object"},
        {"header invalid UTF-8", "{\"alg\":\"ES256\",\"typ\":\"zanfiro-start+jwt\",\"kid\":\"" + kid + "\xff\"}", good,
         "header: not JSON"},
        {"claims sub twice (signed)", goodHeader, with(",\"sub\":\"admin\""), "claims: member \"sub\" twice"},
        {"claims nested duplicate", goodHeader, with(",\"origin\":{\"a\":1,\"a\":2}"), "claims: member \"a\" twice"},
        {"claims data after the object", goodHeader, good + " 1", "claims: not JSON"},
        {"claims not an object", goodHeader, "\"42\"", "claims: not a JSON object"},
        // The claims: an allow-list too.
        {"claim beyond the six", goodHeader, with(",\"nbf\":" + std::to_string(NOW)), "claims: unexpected member \"nbf\""},
        {"aud another", goodHeader, claims("\"aud\":\"zanfiro\"," + sub + "," + iat + "," + exp + "," + jti),
         "claims: aud is not zanfiro-web-launcher"},
        {"aud an array", goodHeader, claims("\"aud\":[\"zanfiro-web-launcher\"]," + sub + "," + iat + "," + exp + "," + jti),
         "claims: aud is not a string"},
        {"aud missing", goodHeader, claims(sub + "," + iat + "," + exp + "," + jti), "claims: no aud"},
        {"sub missing", goodHeader, claims(aud + "," + iat + "," + exp + "," + jti), "claims: no sub"},
        {"sub a number", goodHeader, claims(aud + ",\"sub\":42," + iat + "," + exp + "," + jti),
         "claims: sub is not a string"},
        {"sub with a NUL", goodHeader, claims(aud + ",\"sub\":\"4\\u00002\"," + iat + "," + exp + "," + jti),
         "claims: sub holds a control character"},
        {"sub with a line feed", goodHeader, claims(aud + ",\"sub\":\"42\\n-kill\"," + iat + "," + exp + "," + jti),
         "claims: sub holds a control character"},
        {"sub with DEL", goodHeader, claims(aud + ",\"sub\":\"42\\u007f\"," + iat + "," + exp + "," + jti),
         "claims: sub holds a control character"},
        {"sub with a C1 control", goodHeader, claims(aud + ",\"sub\":\"42\\u0085\"," + iat + "," + exp + "," + jti),
         "claims: sub holds a control character"},
        {"sub with a lone surrogate", goodHeader, claims(aud + ",\"sub\":\"\\ud800\"," + iat + "," + exp + "," + jti),
         "claims: not JSON"},
        {"jti missing", goodHeader, claims(aud + "," + sub + "," + iat + "," + exp), "claims: no jti"},
        {"jti 15 characters", goodHeader, claims(aud + "," + sub + "," + iat + "," + exp + ",\"jti\":\"abcdefghijklmno\""),
         "claims: jti is not 16 to 64 characters"},
        {"jti 65 characters", goodHeader,
         claims(aud + "," + sub + "," + iat + "," + exp + ",\"jti\":\"" + std::string(65, 'a') + "\""),
         "claims: jti is not 16 to 64 characters"},
        {"jti 64 characters", goodHeader,
         claims(aud + "," + sub + "," + iat + "," + exp + ",\"jti\":\"" + std::string(64, 'a') + "\""), ""},
        {"jti with a blank", goodHeader, claims(aud + "," + sub + "," + iat + "," + exp + ",\"jti\":\"abcdefgh ijklmnop\""),
         "claims: jti holds a character outside [A-Za-z0-9_-]"},
        {"jti a number", goodHeader, claims(aud + "," + sub + "," + iat + "," + exp + ",\"jti\":1234567890123456789"),
         "claims: jti is not a string"},
        {"origin a number", goodHeader, with(",\"origin\":1"), "claims: origin is not a string"},
        // The dates: integers, a life of at most 300 s, 60 s of skew.
        {"iat a fraction", goodHeader, claims(aud + "," + sub + ",\"iat\":" + std::to_string(NOW) + ".5," + exp + "," + jti),
         "claims: iat is not an integer"},
        {"iat with an exponent", goodHeader, claims(aud + "," + sub + ",\"iat\":1.3e9," + exp + "," + jti),
         "claims: iat is not an integer"},
        {"exp a string", goodHeader, claims(aud + "," + sub + "," + iat + ",\"exp\":\"" + std::to_string(NOW + 60) + "\"," + jti),
         "claims: exp is not an integer"},
        {"exp beyond 64 bits", goodHeader, claims(aud + "," + sub + "," + iat + ",\"exp\":18446744073709551616," + jti),
         "claims: exp is not an integer"},
        {"iat missing", goodHeader, claims(aud + "," + sub + "," + exp + "," + jti), "claims: no iat"},
        {"exp missing", goodHeader, claims(aud + "," + sub + "," + iat + "," + jti), "claims: no exp"},
        {"exp equal to iat", goodHeader, dates(NOW, NOW), "claims: exp is not after iat"},
        {"exp before iat", goodHeader, dates(NOW, NOW - 1), "claims: exp is not after iat"},
        {"life of 300 s", goodHeader, dates(NOW, NOW + 300), ""},
        {"life of 301 s", goodHeader, dates(NOW, NOW + 301), "claims: exp is more than 300 s after iat"},
        {"life overflowing", goodHeader, dates(NOW, 9223372036854775807LL), "claims: exp is more than 300 s after iat"},
        {"iat negative", goodHeader, dates(-10, 20), "claims: iat is before 1970"},
        {"expired within the skew", goodHeader, dates(NOW - 120, NOW - 60), ""},
        {"expired beyond the skew", goodHeader, dates(NOW - 121, NOW - 61), "clock: expired 61 s ago"},
        {"issued in the future within the skew", goodHeader, dates(NOW + 60, NOW + 120), ""},
        {"issued in the future beyond the skew", goodHeader, dates(NOW + 61, NOW + 121), "clock: issued 61 s in the future"},
    };
    // Each row is signed with key a's point and checked against both keys at NOW, the fake
    // platform's calendar time.
    for (const Case& c : cases) {
        const TokenCheck check = checkStartToken(startlinks::sign(keys.a.point, c.header, c.claims), keys.both(), NOW);
        if (c.expected.empty()) {
            EXPECT_TRUE(check.accepted()) << c.name << ": " << check.refusal.why();
        } else {
            EXPECT_FALSE(check.accepted()) << c.name;
            // A prefix match, so a refusal such as the unknown kid one can carry the kid after the
            // words the row names.
            EXPECT_EQ(check.refusal.why().substr(0, c.expected.size()), c.expected) << c.name << ": " << check.refusal.why();
        }
    }
}

TEST_F(StartToken, AcceptedTokenGivesItsClaims) {
    // The sub holds a UTF-8 ë and two JSON-escaped quotes. The jti uses every kind of character
    // the jti rule allows: letters, digits, '-' and '_'.
    const std::string token = startlinks::sign(
        keys.a.point, startlinks::header(keys.a.kid),
        "{\"aud\":\"zanfiro-web-launcher\",\"sub\":\"Zo\xC3\xAB \\\"x\\\"\",\"iat\":" + std::to_string(NOW) +
            ",\"exp\":" + std::to_string(NOW + 90) + ",\"jti\":\"Abc-_0123456789xyz\",\"origin\":\"https://a.example\"}");
    // Checked at NOW with a 90 s life, well inside both the 300 s limit and the skew.
    const TokenCheck check = checkStartToken(token, keys.both(), NOW);
    ASSERT_TRUE(check.accepted()) << check.refusal.why();
    // userId is the decoded JSON string: the escaped quotes become plain quote characters and the
    // UTF-8 bytes stay as they were.
    EXPECT_EQ(check.userId, "Zo\xC3\xAB \"x\"");
    EXPECT_EQ(check.jti, "Abc-_0123456789xyz");
    // expires is the exp claim as signed, NOW + 90, not a value worked out from the check time.
    EXPECT_EQ(check.expires, NOW + 90);
    // origin is optional, so hasOrigin tells a present empty origin apart from none at all.
    EXPECT_TRUE(check.hasOrigin);
    EXPECT_EQ(check.origin, "https://a.example");
}

// input is the signing input, the base64url header and claims joined by a dot. Each case below
// only swaps the third part.
TEST_F(StartToken, SignatureRules) {
    const std::string input =
        encodeBase64Url(startlinks::header(keys.a.kid)) + "." + encodeBase64Url(startlinks::claims("42"));
    // The fake platform's signature of that input by key a, 64 bytes laid out as r then s.
    const platform::P256Signature right = fake::fakeSign(keys.a.point, input);
    const std::string rightBytes(reinterpret_cast<const char*>(right.data()), right.size());
    // r and s as DER: SEQUENCE { INTEGER r, INTEGER s }, each with a leading
    // zero where its top bit is set.
    auto derInteger = [](const std::string& value) {
        // A copy, so the leading zero added below does not change the caller's bytes.
        std::string v = value;
        // A DER INTEGER is signed, so a value whose first byte has the top bit set needs a zero
        // byte in front. For example, an r starting 0x9A becomes 00 9A ... and 33 bytes long.
        if (static_cast<unsigned char>(v[0]) & 0x80) v = std::string(1, '\0') + v;
        // Tag 0x02 and a single length byte; 33 bytes at most fits the short form.
        return std::string(1, '\x02') + static_cast<char>(v.size()) + v;
    };
    const std::string body = derInteger(rightBytes.substr(0, 32)) + derInteger(rightBytes.substr(32));
    // The body is at most two INTEGERs of 35 bytes, 70 in all. That is under 128, so one length
    // byte after the SEQUENCE tag 0x30 is enough.
    const std::string der = std::string(1, '\x30') + static_cast<char>(body.size()) + body;
    std::string flipped = rightBytes;
    // Flips the low bit of a byte inside r. The signature keeps its 64 bytes and its encoding, so
    // only verification can refuse it.
    flipped[10] ^= 0x01;
    std::string zeroR = rightBytes;
    // Clears all of r and leaves s, so the zero rule is shown to look at each half on its own.
    for (int i = 0; i < 32; ++i) zeroR[i] = '\0';
    // Key b's signature over the same input. The header still names key a, so key a checks it.
    const std::string byOtherKey = [&] {
        const platform::P256Signature other = fake::fakeSign(keys.b.point, input);
        return std::string(reinterpret_cast<const char*>(other.data()), other.size());
    }();

    struct SignatureCase {
        const char* name;
        std::string signature;  // the third part, as written
        std::string expected;
    };
    // Every failed verification names key a's kid, even for key b's signature, because the kid in
    // the header picks the key. Sixty-four bytes encode to 86 base64url characters without
    // padding; adding "==", or switching to the standard alphabet's characters and padding, must
    // both be refused as not canonical.
    const std::vector<SignatureCase> cases = {
        {"right", encodeBase64Url(rightBytes), ""},
        {"DER form", encodeBase64Url(der), "signature: not 64 bytes (r||s)"},
        {"all zero", encodeBase64Url(std::string(64, '\0')), "signature: r or s is zero"},
        {"r zero", encodeBase64Url(zeroR), "signature: r or s is zero"},
        {"63 bytes", encodeBase64Url(rightBytes.substr(0, 63)), "signature: not 64 bytes (r||s)"},
        {"65 bytes", encodeBase64Url(rightBytes + "x"), "signature: not 64 bytes (r||s)"},
        {"empty", "", "signature: not 64 bytes (r||s)"},
        {"one byte flipped", encodeBase64Url(flipped), "signature: does not verify with key " + keys.a.kid},
        {"another key's", encodeBase64Url(byOtherKey), "signature: does not verify with key " + keys.a.kid},
        {"with padding", encodeBase64Url(rightBytes) + "==", "signature: not canonical base64url"},
        {"standard alphabet", startlinks::standardAlphabet(encodeBase64Url(rightBytes)),
         "signature: not canonical base64url"},
    };
    // Unlike the first table, refusals here must match in full.
    for (const SignatureCase& c : cases) {
        const TokenCheck check = checkStartToken(input + "." + c.signature, keys.both(), NOW);
        if (c.expected.empty()) {
            EXPECT_TRUE(check.accepted()) << c.name << ": " << check.refusal.why();
        } else {
            EXPECT_FALSE(check.accepted()) << c.name;
            EXPECT_EQ(check.refusal.why(), c.expected) << c.name;
        }
    }
}

TEST_F(StartToken, ClaimsChangedAfterSigningAreRefusedUnread) {
    // A token for sub "42" whose claims part is then swapped for that of "admin". The header and
    // the signature stay as signed.
    const std::string token = startlinks::sign(keys.a.point, startlinks::header(keys.a.kid), startlinks::claims("42"));
    // The positions of the two dots. substr(secondDot) keeps the dot and the original signature.
    const std::size_t dot = token.find('.');
    const std::size_t secondDot = token.find('.', dot + 1);
    const std::string changed =
        token.substr(0, dot + 1) + encodeBase64Url(startlinks::claims("admin")) + token.substr(secondDot);
    // The new claims are well formed and allowed, so only the signature can refuse them.
    const TokenCheck check = checkStartToken(changed, keys.both(), NOW);
    EXPECT_EQ(check.refusal.why(), "signature: does not verify with key " + keys.a.kid);
    // Nothing of the unsigned claims reaches the caller (or the log).
    EXPECT_FALSE(check.claimsRead);
    EXPECT_EQ(check.userId, "");
}

// Every case here fails on the token's shape or on the header's encoding.
TEST_F(StartToken, TheShapeAndTheBase64urlOfThePartsAreStrict) {
    const std::string header = encodeBase64Url(startlinks::header(keys.a.kid));
    const std::string claims = encodeBase64Url(startlinks::claims("42"));
    const std::string good = startlinks::sign(keys.a.point, startlinks::header(keys.a.kid), startlinks::claims("42"));
    // The signature is the text after the last dot of a good token.
    const std::string signature = good.substr(good.rfind('.') + 1);
    // base64url of "{}" is "e30"; "e31" decodes to the same two bytes with a
    // stray bit set.
    ASSERT_EQ(encodeBase64Url("{}"), "e30");
    // "{}" is 16 bits and its three characters carry 18, so the last two bits must be zero. '1'
    // differs from '0' only in its lowest bit, which makes "e31" decode to the same bytes and
    // still be refused.
    std::string stray;
    EXPECT_FALSE(decodeBase64Url("e31", stray));

    struct ShapeCase {
        const char* name;
        std::string token;
        std::string expected;
    };
    // An empty header part is valid base64url for zero bytes, so it gets past the encoding rule
    // and fails as JSON.
    const std::vector<ShapeCase> cases = {
        {"two parts", header + "." + claims, "token: not three parts"},
        {"four parts", good + ".x", "token: not three parts"},
        {"header padded", header + "=." + claims + "." + signature, "header: not canonical base64url"},
        {"header with a stray bit", "e31." + claims + "." + signature, "header: not canonical base64url"},
        {"header of impossible length", header + "A." + claims + "." + signature, "header: not canonical base64url"},
        {"empty header", "." + claims + "." + signature, "header: not JSON"},
    };
    // After the loop the verification count must still be zero. None of these cases reaches a
    // signature check, not even "four parts", which holds a whole good token.
    for (const ShapeCase& c : cases) {
        const TokenCheck check = checkStartToken(c.token, keys.both(), NOW);
        EXPECT_FALSE(check.accepted()) << c.name;
        EXPECT_EQ(check.refusal.why(), c.expected) << c.name;
    }
    // A header that fails is refused before any signature is checked.
    EXPECT_EQ(fake::state().verifications, 0);
}

TEST_F(StartToken, RotationPicksTheKeyByKid) {
    // Either key of the file signs; each token names its own key.
    for (const StartKey* key : {&keys.a, &keys.b}) {
        // Each key both signs and names itself, and each token is checked against the list of both
        // keys.
        const std::string token = startlinks::sign(key->point, startlinks::header(key->kid), startlinks::claims("42"));
        const TokenCheck check = checkStartToken(token, keys.both(), NOW);
        EXPECT_TRUE(check.accepted()) << check.refusal.why();
    }
    // Signed by the second key but naming the first: the first key checks it.
    const std::string mixed = startlinks::sign(keys.b.point, startlinks::header(keys.a.kid), startlinks::claims("42"));
    // The kid alone chooses the key. Key b's signature is not tried against key b once the header
    // names key a.
    EXPECT_EQ(checkStartToken(mixed, keys.both(), NOW).refusal.why(), "signature: does not verify with key " + keys.a.kid);
    // A key taken out of the file no longer signs.
    const std::string retired = startlinks::sign(keys.b.point, startlinks::header(keys.b.kid), startlinks::claims("42"));
    // Nineteen characters is the length of "header: unknown kid". The refusal goes on with the
    // kid, which is not compared here.
    EXPECT_EQ(checkStartToken(retired, {keys.a}, NOW).refusal.why().substr(0, 19), "header: unknown kid");
}

TEST_F(StartToken, SystemCryptographyFailuresRefuse) {
    // A good token, so any refusal below comes from the verifySignature result the test puts in
    // place.
    const std::string token = startlinks::sign(keys.a.point, startlinks::header(keys.a.kid), startlinks::claims("42"));
    // Unavailable means the check itself could not run. The refusal adds the system's own error
    // text, which here is the fake's "fake library missing".
    fake::state().verifySignature = [](const platform::P256PublicKey&, const std::string&,
                                       const platform::P256Signature&) { return platform::SignatureCheck::Unavailable; };
    // The library's own words follow: a missing libcrypto, say.
    EXPECT_EQ(checkStartToken(token, keys.both(), NOW).refusal.why(),
              "signature: the system's cryptography failed: fake library missing");
    // KeyRejected refuses with the kid of the key that could not be used as a P-256 public key.
    fake::state().verifySignature = [](const platform::P256PublicKey&, const std::string&,
                                       const platform::P256Signature&) { return platform::SignatureCheck::KeyRejected; };
    EXPECT_EQ(checkStartToken(token, keys.both(), NOW).refusal.why(),
              "signature: key " + keys.a.kid + " is not a P-256 public key");
}

}  // namespace
