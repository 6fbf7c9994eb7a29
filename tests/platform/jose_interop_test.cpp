// Start tokens made by a stock JOSE library (PyJWT: tests/fixtures/
// make_jose_tokens.py) through the launcher's rules and the system's own
// cryptography, libcrypto on Linux and CNG on Windows: the owner's signer
// and the launcher agree on what a start token is, and each classic mistake
// is refused with the rule that names it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "links/start_keys.h"
#include "links/start_token.h"

namespace {

struct JoseCase {
    const char* name;
    const char* token;
    const char* refusal;  // "" when accepted, else the start of the refusal
    const char* sub;      // the id an accepted token carries
};

#include "jose_tokens.inc"

TEST(StockJoseTokens, AreJudgedWithTheSystemsOwnCryptography) {
    const KeyFileRead read = readStartKeys(JOSE_PUBLIC_KEY);
    ASSERT_EQ(read.keys.size(), 1u);
    EXPECT_TRUE(read.problems.empty());
    EXPECT_EQ(read.keys[0].kid, JOSE_KID);
    for (const JoseCase& c : JOSE_CASES) {
        SCOPED_TRACE(c.name);
        const TokenCheck check = checkStartToken(c.token, read.keys, JOSE_NOW);
        const std::string refusal = c.refusal;
        EXPECT_EQ(check.accepted(), refusal.empty()) << check.refusal.why();
        if (refusal.empty()) {
            EXPECT_EQ(check.userId, c.sub);
        } else {
            EXPECT_EQ(check.refusal.why().compare(0, refusal.size(), refusal), 0) << check.refusal.why();
        }
    }
}

}  // namespace
