#include "links/used_links.h"

#include <optional>
#include <vector>

#include "links/start_token.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/private_store.h"
#include "start/rate.h"

const char* const USED_LINKS_FILE = "zanfiroWebLauncher.start-links";
const char* const USED_LINKS_LOCK_FILE = "zanfiroWebLauncher.start-links.lock";
const char* const SET_ASIDE_SUFFIX = ".unreadable";

namespace {

const std::size_t MOST_STORE_BYTES = 64 * 1024;
const unsigned LOCK_RETRY_MS = 20;

// What the store's failures say, before their detail.
Refusal busy(const std::string& detail) {
    return Refusal("used links busy: " + detail);
}
Refusal failed(const std::string& detail) {
    return Refusal("used links: " + detail);
}
Refusal unreadable(const std::string& detail) {
    return Refusal("used links unreadable, " + detail);
}

// The store and its lock, while this process holds it.
struct Locked {
    std::string path;
    std::string lockPath;
    platform::FileLock lock;
};

// Waits for the lock on the file that lockPath names, at most
// STORE_LOCK_WAIT_MS. A lock taken on a file that the name no longer leads
// to (deleted, or deleted and made again, between the open and the lock)
// excludes nobody: it is let go and taken again. False, with why, when the
// lock was not taken.
bool lockStore(Locked& store, Refusal& failure) {
    const std::int64_t deadline = platform::monotonicMilliseconds() + STORE_LOCK_WAIT_MS;
    bool replaced = false;
    for (;;) {
        platform::SystemError error;
        switch (store.lock.tryLock(store.lockPath, error)) {
            case platform::FileLock::Attempt::Locked:
                if (store.lock.isHeldFileAt(store.lockPath)) return true;
                store.lock.release();
                replaced = true;
                break;
            case platform::FileLock::Attempt::Busy:
                break;
            case platform::FileLock::Attempt::Failed:
                failure = failed(store.lockPath + " cannot be opened or locked: " + error.text);
                return false;
        }
        if (platform::monotonicMilliseconds() >= deadline) {
            failure =
                busy(store.lockPath + (replaced ? " kept being replaced for 2 s" : " stayed locked for 2 s"));
            return false;
        }
        platform::sleepMilliseconds(LOCK_RETRY_MS);
    }
}

// Replaces the store while the lock still holds the file the lock's name
// leads to: a lock file taken away since (a cleaning tool) may have let
// another process in.
bool writeStore(Locked& locked, const UsedLinks& store, std::string& failure) {
    if (!locked.lock.isHeldFileAt(locked.lockPath)) {
        failure = locked.lockPath + " was taken away while it was locked";
        return false;
    }
    platform::SystemError error;
    if (platform::replaceFileWhole(locked.path, writeUsedLinks(store), error)) return true;
    failure = locked.path + " cannot be written: " + error.text;
    return false;
}

// The links recorded so far are lost (what says how): a new store begins,
// marked with the moment, so that no link that may have been used before is
// taken as new. Until it is written, every link is refused.
Refusal beginAnew(Locked& locked, std::int64_t now, const std::string& what) {
    UsedLinks fresh;
    fresh.reset = true;
    fresh.resetAt = now;
    std::string failure;
    if (!writeStore(locked, fresh, failure))
        return failed(what + "; " + failure + ": every link is refused until a store can be written");
    return unreadable(what + "; a new store begun: links issued before it, or up to " +
                      std::to_string(CLOCK_SKEW_SECONDS) + " s after, are refused");
}

// A store that cannot be read is moved aside, not trusted or kept; where it
// cannot be moved, the new store replaces it.
Refusal setAside(Locked& locked, std::int64_t now) {
    const std::string aside = locked.path + SET_ASIDE_SUFFIX;
    platform::SystemError error;
    if (platform::moveFileReplacing(locked.path, aside, error))
        return beginAnew(locked, now, locked.path + " moved to " + aside);
    return beginAnew(locked, now, locked.path + " could not be moved aside (" + error.text + ")");
}

}  // namespace

Refusal useStartLink(const std::string& folder, const std::string& jti, std::int64_t issued,
                     std::int64_t expires) {
    const char sep = platform::pathSeparator();
    Locked locked;
    locked.path = folder + sep + USED_LINKS_FILE;
    locked.lockPath = folder + sep + USED_LINKS_LOCK_FILE;
    platform::SystemError error;
    if (!platform::makeDirectories(folder, error)) return failed(folder + " cannot be made: " + error.text);

    Refusal notLocked;
    if (!lockStore(locked, notLocked)) return notLocked;
    // The clocks as they are while the lock is held: whatever another
    // process decided is in the store now, and nobody decides until this
    // one wrote.
    const std::int64_t now = static_cast<std::int64_t>(platform::currentTime());
    const std::int64_t nowMs = platform::monotonicMilliseconds();

    UsedLinks store;
    std::string text;
    switch (platform::readSmallFile(locked.path, MOST_STORE_BYTES, text, error)) {
        case platform::FileRead::Missing: {
            // A store was set aside and its successor never written: the
            // links it held are lost just the same.
            std::string ignored;
            if (platform::readSmallFile(locked.path + SET_ASIDE_SUFFIX, 0, ignored, error) !=
                platform::FileRead::Missing)
                return beginAnew(locked, now,
                                 locked.path + " is missing beside " + locked.path + SET_ASIDE_SUFFIX);
            break;
        }
        case platform::FileRead::Failed:
            return setAside(locked, now);
        case platform::FileRead::Read:
            if (!parseUsedLinks(text, store)) return setAside(locked, now);
            break;
    }

    if (store.reset && issued <= store.resetAt + CLOCK_SKEW_SECONDS)
        return Refusal("issued before the store of used links was begun anew, or less than " +
                       std::to_string(CLOCK_SKEW_SECONDS) + " s after: it may have been used");
    // A link past its exp and the skew can be accepted no more: it goes.
    // Every other stays, however far ahead its exp lies (a calendar set back
    // since): forgetting it would let it in again once the calendar is right.
    std::vector<UsedLink> kept;
    for (const UsedLink& link : store.links) {
        if (link.jti == jti) return Refusal("link already used");
        if (link.expires + CLOCK_SKEW_SECONDS >= now) kept.push_back(link);
    }
    // Past its exp and the skew by the calendar read now: it waited, or
    // another process's calendar is later than the token's check's.
    if (expires + CLOCK_SKEW_SECONDS < now)
        return Refusal("clock: expired " + std::to_string(now - expires) + " s ago by the store's clock");
    store.links = kept;
    // Once every link issued up to the skew after the reset has expired,
    // the mark has nothing left to refuse.
    if (store.reset && now > store.resetAt + 2 * CLOCK_SKEW_SECONDS + MOST_TOKEN_LIFETIME_SECONDS)
        store.reset = false;

    if (tooSoonAfter(store.started ? std::optional<std::int64_t>(store.lastStartMs) : std::nullopt, nowMs))
        return Refusal("a link started zanfiro less than 3 s ago, try again");
    // Full: refused, never a used link forgotten to make room.
    if (store.links.size() >= MOST_USED_LINKS) return Refusal("256 links used in the last minutes");

    store.links.push_back(UsedLink{expires, jti});
    store.started = true;
    store.lastStartMs = nowMs;
    std::string failure;
    if (!writeStore(locked, store, failure)) return failed(failure);
    return Refusal();
}
