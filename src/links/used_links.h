// The start links this user's account has used, shared by every process of
// the user: a link (its jti) starts zanfiro once, and links start it at most
// once per START_INTERVAL_MS. A text file beside the log, changed only under
// a lock on a lock file of its own and replaced whole:
//   zanfiro-web-launcher used start links 1
//   last-start <monotonic milliseconds>
//   <exp> <jti>            one line per link, kept until exp + the skew
#pragma once

#include <cstdint>
#include <string>

// The store holds at most this many links.
constexpr std::size_t MOST_USED_LINKS = 256;
// How long to wait for another process's lock before refusing.
constexpr std::int64_t STORE_LOCK_WAIT_MS = 2000;

extern const char* const USED_LINKS_FILE;       // "zanfiroWebLauncher.start-links"
extern const char* const USED_LINKS_LOCK_FILE;  // "zanfiroWebLauncher.start-links.lock"
extern const char* const SET_ASIDE_SUFFIX;      // ".unreadable"

enum class LinkUse {
    Recorded,  // first use, within the rate: recorded; start zanfiro now
    Replayed,  // this jti was used before
    HeldOff,   // a link started zanfiro less than START_INTERVAL_MS ago;
               // not recorded, so the same link works a moment later
    Full,      // MOST_USED_LINKS links still unexpired
    Busy,      // the lock stayed taken for STORE_LOCK_WAIT_MS
    Failed,    // the lock file or the store cannot be written
    SetAside,  // the store could not be read: moved aside, this link refused
};

struct LinkUseResult {
    LinkUse use = LinkUse::Failed;
    std::string detail;  // for the log: what failed, where
};

// Records the link's jti in the store in folder. now is the calendar time
// (for expiry), nowMs the monotonic clock (for the rate).
LinkUseResult useStartLink(const std::string& folder, const std::string& jti, std::int64_t expires,
                           std::int64_t now, std::int64_t nowMs);
