// The owner's lists of allowed page origins as files: the machine-wide one,
// which alone decides when it is there, and otherwise the user's; read when
// the server starts and again when a look at a request finds either changed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace zwl {

struct RequestContext;

// What a look at one place of a list of allowed origins saw.
struct OriginsListSeen {
    std::string path;  // empty when its folder cannot be named
    platform::FileLook look = platform::FileLook::Missing;
    platform::FileStamp stamp;  // when Stamped
};
bool operator==(const OriginsListSeen& a, const OriginsListSeen& b);

// Both lists are looked at again at most this often, at a request: one that
// changed is read and judged again without a restart, and one that could
// not be used is read again (a network folder that comes back heals).
constexpr std::int64_t ORIGINS_LOOK_MS = 10000;

// Reads the machine-wide allowed-origins.txt, and the user's when there is
// no machine-wide one, into context and logs what it found. Called when the
// server starts.
void loadAllowedOrigins(RequestContext& context);
// Looks at both lists when the last look is ORIGINS_LOOK_MS or more ago, and
// reads them again when either changed since or none could be used; logs
// what they now hold, a reason why none can be used only when it changed.
void lookAtOriginsAgain(RequestContext& context);

}  // namespace zwl
