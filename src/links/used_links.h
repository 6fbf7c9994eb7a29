// The start links this user's account has used, shared by every process of
// the user: a link (its jti) starts zanfiro once, and links start it at most
// once per START_INTERVAL_MS. A text file beside the log (used_links_file.h),
// changed only under a lock on a lock file of its own and replaced whole.
// The store decides with its own reading of the clocks, taken while it holds
// the lock, and never forgets a link that could still be accepted.
#pragma once

#include <cstdint>
#include <string>

#include "links/used_links_file.h"

// How long to wait for another process's lock before refusing.
constexpr std::int64_t STORE_LOCK_WAIT_MS = 2000;

extern const char* const USED_LINKS_FILE;       // "zanfiroWebLauncher.start-links"
extern const char* const USED_LINKS_LOCK_FILE;  // "zanfiroWebLauncher.start-links.lock"
extern const char* const SET_ASIDE_SUFFIX;      // ".unreadable"

enum class LinkUse {
    Recorded,  // first use, within the rate: recorded; start zanfiro now
    Replayed,  // this jti was used before
    Expired,   // past its exp and the skew by the calendar read under the
               // lock (it waited, or another process's calendar is later)
    IssuedBeforeReset,  // issued before the store was begun anew, within the
                        // skew: it may have been used, the record is lost
    HeldOff,   // a link started zanfiro less than START_INTERVAL_MS ago;
               // not recorded, so the same link works a moment later
    Full,      // MOST_USED_LINKS links still unexpired
    Busy,      // the lock stayed taken for STORE_LOCK_WAIT_MS
    Failed,    // the lock file or the store cannot be written, or the lock
               // file was taken away while held
    SetAside,  // the store could not be read: set aside, a new one begun,
               // this link refused
};

struct LinkUseResult {
    LinkUse use = LinkUse::Failed;
    std::string detail;  // for the log: what failed, where, since when
};

// Records the link's jti in the store in folder. issued and expires are the
// token's iat and exp. Both clocks, the calendar (for expiry) and the
// monotonic one (for the rate), are read while the lock is held.
LinkUseResult useStartLink(const std::string& folder, const std::string& jti, std::int64_t issued,
                           std::int64_t expires);
