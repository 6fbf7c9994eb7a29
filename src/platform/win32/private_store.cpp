// Lock files with LockFileEx, whole-file replacement with a flushed
// temporary file and MoveFileExW. Paths are UTF-8; only wide calls.
#include "platform/private_store.h"

#include <windows.h>

#include "platform/win32/error.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// Read at once after the failing call, since a later system call such as CloseHandle may overwrite
// the thread's last error.
SystemError lastError() {
    return win32::errorFrom(static_cast<int>(GetLastError()));
}

}  // namespace

// Any lock already held is released first, so a second attempt never leaks the earlier handle. The
// file is opened or created, then locked without waiting. Busy means another holder has it. The
// handle is closed on every path except Locked.
FileLock::Attempt FileLock::tryLock(const std::string& path, SystemError& failure) {
    release();
    std::wstring name;
    if (!win32::toWide(path, name)) {
        failure = win32::errorFrom(ERROR_INVALID_NAME);
        return Attempt::Failed;
    }
    // Shared with readers and writers, so that every process opens it (the
    // lock is what excludes), but not with a delete or rename: nothing takes
    // the name away from a lock that is held.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure = lastError();
        return Attempt::Failed;
    }
    // The zeroed OVERLAPPED puts the range at offset 0. Every locker asks for that same single
    // byte, which need not exist in the file, so all of them exclude one another.
    OVERLAPPED at = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        // Kept before CloseHandle, which could replace the last error.
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Attempt::Busy;
        failure = win32::errorFrom(static_cast<int>(error));
        return Attempt::Failed;
    }
    // Stored as an integer. Both release and isHeldFileAt cast it back to a HANDLE.
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return Attempt::Locked;
}

bool FileLock::isHeldFileAt(const std::string& path) const {
    if (handle_ == CLOSED) return false;
    std::wstring name;
    if (!win32::toWide(path, name)) return false;
    // Only attributes are read, and every share mode is allowed, so this open is not refused by
    // the lock's own handle.
    HANDLE named = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    // The same volume serial number and file index mean the name still leads to the locked file.
    // Any failure above gives false.
    const bool same = GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &a) &&
                      GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

void FileLock::release() {
    if (handle_ == CLOSED) return;
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at = {};
    // Unlocks the same one-byte range that tryLock locked, before the handle closes.
    UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
    handle_ = CLOSED;
}

// The new content goes to a temporary beside the target, for example "settings.ini.new" for
// "settings.ini". It then replaces the target by a move, so readers see either the old file or the
// whole new one.
bool replaceFileWhole(const std::string& path, const std::string& content, SystemError& error) {
    std::wstring name, temporary;
    // One fixed name: callers replace a file only while they hold its lock.
    if (!win32::toWide(path, name) || !win32::toWide(path + ".new", temporary)) {
        error = win32::errorFrom(ERROR_INVALID_NAME);
        return false;
    }
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = lastError();
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0;
    if (!ok) error = lastError();
    // A short write is reported as a full disk.
    if (ok && written != content.size()) {
        error = win32::errorFrom(ERROR_DISK_FULL);
        ok = false;
    }
    // Flushed before the move, so the name never leads to content still unwritten.
    if (ok && !FlushFileBuffers(file)) {
        error = lastError();
        ok = false;
    }
    // The handle is closed on every path, but its failure is reported only when nothing failed
    // earlier.
    if (!CloseHandle(file) && ok) {
        error = lastError();
        ok = false;
    }
    if (ok &&
        !MoveFileExW(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = lastError();
        ok = false;
    }
    // The temporary is removed on any failure; whether that deletion succeeds is not checked.
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

bool moveFileReplacing(const std::string& from, const std::string& to, SystemError& error) {
    std::wstring source, target;
    if (!win32::toWide(from, source) || !win32::toWide(to, target)) {
        error = win32::errorFrom(ERROR_INVALID_NAME);
        return false;
    }
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = lastError();
    return false;
}

}  // namespace platform
