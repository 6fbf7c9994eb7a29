// Files that processes of one user share and change in turns: a lock on a
// file of its own, and a file replaced whole, so that a reader finds the old
// content or the new one, never a part.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace platform {

// An exclusive lock on a lock file that stays in place (the launcher never
// replaces or removes it, so every process locks the same file). Released by
// release() or the destructor, and by the system when the process ends.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    enum class Attempt { Locked, Busy, Failed };
    // Opens (creating it when missing) and tries to lock path without
    // waiting: Busy when another holder has it; Failed, with the system's
    // reason in error, when the file cannot be opened or locked at all.
    Attempt tryLock(const std::string& path, SystemError& error);
    void release();
    bool held() const { return handle_ != CLOSED; }
    // Whether path still names the file this lock holds. A lock file that
    // something else deleted, and maybe made again, while it was open keeps
    // out nobody who opens the name now: a lock counts only while this is
    // true. False when nothing is held or path cannot be examined.
    bool isHeldFileAt(const std::string& path) const;

private:
    static constexpr std::intptr_t CLOSED = -1;
    std::intptr_t handle_ = CLOSED;
};

// Writes content to a new file beside path, flushed to the disk, then puts
// it in path's place in one step. False when any step failed, with that
// step's reason in error; path then keeps its old content.
bool replaceFileWhole(const std::string& path, const std::string& content, SystemError& error);

// Renames from to to, replacing an existing to. False, with the reason in
// error, when the system refused.
bool moveFileReplacing(const std::string& from, const std::string& to, SystemError& error);

}  // namespace platform
