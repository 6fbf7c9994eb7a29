// The start link as the system hands it to the launcher:
//   zanfiro-web-launcher://start?token=<JWS compact>
// the scheme in any letter case, nothing else in it.
#pragma once

#include <cstddef>
#include <string>

#include "links/refusal.h"

// The longest link taken; tokens are a few hundred bytes.
constexpr std::size_t MOST_LINK_BYTES = 4096;

// The link's token, or the rule that refused the link.
Refusal readStartLink(const std::string& link, std::string& token);
