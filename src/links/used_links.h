// The start links this user's account has used, shared by every process of
// the user: a link (its jti) starts zanfiro once, and links start it at most
// once per START_INTERVAL_MS. A text file beside the log (used_links_file.h),
// changed only under a lock on a lock file of its own and replaced whole.
// The store decides with its own reading of the clocks, taken while it holds
// the lock, and never forgets a link that could still be accepted.
#pragma once

#include <cstdint>
#include <string>

#include "links/refusal.h"
#include "links/used_links_file.h"

// How long to wait for another process's lock before refusing.
constexpr std::int64_t STORE_LOCK_WAIT_MS = 2000;

extern const char* const USED_LINKS_FILE;       // "zanfiroWebLauncher.start-links"
extern const char* const USED_LINKS_LOCK_FILE;  // "zanfiroWebLauncher.start-links.lock"
extern const char* const SET_ASIDE_SUFFIX;      // ".unreadable"

// Records the link's jti in the store in folder, or says why it must not
// start zanfiro: used before; past its exp by the calendar read under the
// lock; issued before the store was begun anew after one that could not be
// read (it may have been used); a link started zanfiro less than
// START_INTERVAL_MS ago (nothing recorded: the same link works a moment
// later); MOST_USED_LINKS links unexpired; the lock taken for
// STORE_LOCK_WAIT_MS; the lock file or the store that cannot be written, or
// the lock file taken away; a store that could not be read (set aside, a new
// one begun). issued and expires are the token's iat and exp. Both clocks,
// the calendar (for expiry) and the monotonic one (for the rate), are read
// while the lock is held.
Refusal useStartLink(const std::string& folder, const std::string& jti, std::int64_t issued,
                     std::int64_t expires);
