// What a page origin is, and when two are the same page origin. Pure text
// functions: no state, no platform calls.
#pragma once

#include <string>

namespace zwl {

// True for scheme "://" host [":" port] and nothing else: a scheme of
// letters, digits, "+", "-" and "." that starts with a letter; a host that
// is a DNS name (labels of letters, digits, "-" and "_" joined by single
// dots), a dotted-quad IPv4 address or a bracketed IPv6 address; a port of
// 1 to 5 digits up to 65535. No path, no trailing slash, no user info, no
// blanks or control bytes.
bool isSerializedOrigin(const std::string& text);

// True when both are serialized origins with the same scheme and host,
// compared without regard to case, and the same port (both absent, or the
// same digits).
bool originMatches(const std::string& listed, const std::string& sent);

}  // namespace zwl
