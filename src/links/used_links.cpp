#include "links/used_links.h"

#include <cstdlib>
#include <vector>

#include "launch/launch.h"
#include "links/start_token.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/private_store.h"

const char* const USED_LINKS_FILE = "zanfiroWebLauncher.start-links";
const char* const USED_LINKS_LOCK_FILE = "zanfiroWebLauncher.start-links.lock";
const char* const SET_ASIDE_SUFFIX = ".unreadable";

namespace {

const char* const FIRST_LINE = "zanfiro-web-launcher used start links 1";
const std::size_t MOST_STORE_BYTES = 64 * 1024;
const unsigned LOCK_RETRY_MS = 20;

struct UsedLink {
    std::int64_t expires;
    std::string jti;
};

struct Store {
    bool started = false;  // a link started zanfiro in this boot's clock
    std::int64_t lastStartMs = 0;
    std::vector<UsedLink> links;
};

bool readInteger(const std::string& text, std::int64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

bool parseStore(const std::string& text, Store& store) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Every line ends in "\n": a file cut short is not one we wrote.
        if (end == std::string::npos) return false;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 2 || lines[0] != FIRST_LINE) return false;
    if (lines[1] == "last-start none") {
        store.started = false;
    } else if (lines[1].compare(0, 11, "last-start ") == 0 && readInteger(lines[1].substr(11), store.lastStartMs)) {
        store.started = true;
    } else {
        return false;
    }
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::size_t blank = lines[i].find(' ');
        if (blank == std::string::npos) return false;
        UsedLink link;
        if (!readInteger(lines[i].substr(0, blank), link.expires)) return false;
        link.jti = lines[i].substr(blank + 1);
        if (link.jti.empty()) return false;
        store.links.push_back(link);
    }
    return store.links.size() <= MOST_USED_LINKS;
}

std::string serialize(const Store& store) {
    std::string text = std::string(FIRST_LINE) + "\n";
    text += store.started ? "last-start " + std::to_string(store.lastStartMs) + "\n" : "last-start none\n";
    for (const UsedLink& link : store.links) text += std::to_string(link.expires) + " " + link.jti + "\n";
    return text;
}

// Waits for the lock, at most STORE_LOCK_WAIT_MS.
platform::FileLock::Attempt lockStore(platform::FileLock& lock, const std::string& path,
                                      platform::SystemError& error) {
    const std::int64_t deadline = platform::monotonicMilliseconds() + STORE_LOCK_WAIT_MS;
    for (;;) {
        const platform::FileLock::Attempt attempt = lock.tryLock(path, error);
        if (attempt != platform::FileLock::Attempt::Busy) return attempt;
        if (platform::monotonicMilliseconds() >= deadline) return attempt;
        platform::sleepMilliseconds(LOCK_RETRY_MS);
    }
}

LinkUseResult result(LinkUse use, const std::string& detail = std::string()) {
    LinkUseResult r;
    r.use = use;
    r.detail = detail;
    return r;
}

}  // namespace

LinkUseResult useStartLink(const std::string& folder, const std::string& jti, std::int64_t expires,
                           std::int64_t now, std::int64_t nowMs) {
    const char sep = platform::pathSeparator();
    const std::string path = folder + sep + USED_LINKS_FILE;
    const std::string lockPath = folder + sep + USED_LINKS_LOCK_FILE;
    platform::SystemError error;
    if (!platform::makeDirectories(folder, error))
        return result(LinkUse::Failed, folder + " cannot be made: " + error.text);

    platform::FileLock lock;
    switch (lockStore(lock, lockPath, error)) {
        case platform::FileLock::Attempt::Locked:
            break;
        case platform::FileLock::Attempt::Busy:
            return result(LinkUse::Busy, lockPath + " stayed locked for 2 s");
        case platform::FileLock::Attempt::Failed:
            return result(LinkUse::Failed, lockPath + " cannot be opened or locked: " + error.text);
    }

    Store store;
    std::string text;
    platform::SystemError readError;
    const platform::FileRead read = platform::readSmallFile(path, MOST_STORE_BYTES, text, readError);
    if (read == platform::FileRead::Failed || (read == platform::FileRead::Read && !parseStore(text, store))) {
        // Moved aside rather than trusted or kept: the next link starts a
        // new store. Refusing this one keeps a replay out.
        const std::string aside = path + SET_ASIDE_SUFFIX;
        if (platform::moveFileReplacing(path, aside, error))
            return result(LinkUse::SetAside, path + " moved to " + aside);
        const std::string notMoved = error.text;
        if (platform::removeFile(path, error))
            return result(LinkUse::SetAside, path + " removed (it could not be moved aside: " + notMoved + ")");
        return result(LinkUse::SetAside,
                      path + " could be neither moved aside (" + notMoved + ") nor removed (" + error.text + ")");
    }

    // Links past their expiry and the skew can never be accepted again. A
    // link that expires later than any token accepted now could (a calendar
    // set back since) is dropped too: its token would now be refused as
    // issued in the future, and keeping it could fill the store for long.
    const std::int64_t latestExpiry = now + CLOCK_SKEW_SECONDS + MOST_TOKEN_LIFETIME_SECONDS;
    std::vector<UsedLink> kept;
    for (const UsedLink& link : store.links) {
        if (link.jti == jti) return result(LinkUse::Replayed);
        if (link.expires + CLOCK_SKEW_SECONDS >= now && link.expires <= latestExpiry) kept.push_back(link);
    }
    store.links = kept;

    // A stored start later than now comes from before a restart (the
    // monotonic clock began again): it holds nothing off.
    if (store.started && store.lastStartMs <= nowMs && nowMs - store.lastStartMs < START_INTERVAL_MS)
        return result(LinkUse::HeldOff);
    if (store.links.size() >= MOST_USED_LINKS) return result(LinkUse::Full);

    store.links.push_back(UsedLink{expires, jti});
    store.started = true;
    store.lastStartMs = nowMs;
    if (!platform::replaceFileWhole(path, serialize(store), error))
        return result(LinkUse::Failed, path + " cannot be written: " + error.text);
    return result(LinkUse::Recorded);
}
