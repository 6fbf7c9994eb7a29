// The start token: a JWS in compact form, signed with ES256 by the owner's
// server, checked against an allow-list of what it may hold.
//   header  exactly {"alg":"ES256","typ":"zanfiro-start+jwt","kid":<thumbprint>}
//   claims  aud "zanfiro-web-launcher", sub (the user id), iat, exp, jti,
//           and an optional origin, nothing else
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "links/refusal.h"
#include "links/start_keys.h"

// Calendar seconds that the signer's clock and ours may differ by, on each side.
constexpr std::int64_t CLOCK_SKEW_SECONDS = 60;
// The longest life a token may be given (exp - iat).
constexpr std::int64_t MOST_TOKEN_LIFETIME_SECONDS = 300;

struct TokenCheck {
    // The rule that refused the token, for the log; none once every rule
    // held (until then, "not checked": a check cut short accepts nothing).
    Refusal refusal{"token: not checked"};
    bool accepted() const { return !refusal.refused(); }
    bool claimsRead = false;  // userId and jti hold the token's (signed) claims
    std::string userId;       // sub, as the page's code holds it
    std::string jti;
    bool hasOrigin = false;
    std::string origin;        // only ever logged
    std::int64_t issued = 0;   // iat
    std::int64_t expires = 0;  // exp
};

// Checks token against keys at the calendar time now.
TokenCheck checkStartToken(const std::string& token, const std::vector<StartKey>& keys, std::int64_t now);
