// Where the launcher answers, and the names a request may call it by.
#pragma once

#include <string_view>

namespace zwl {

// The one TCP port of the launcher, always on 127.0.0.1.
constexpr int LAUNCHER_PORT = 5560;

// True when a Host header value names the launcher itself: "127.0.0.1" or
// "localhost" (letter case aside), alone or followed by ":5560". A page on
// any other name reaches the port only through a name made to resolve to
// 127.0.0.1 (DNS rebinding), and still sends that name.
bool namesTheLauncher(std::string_view host);

}  // namespace zwl
