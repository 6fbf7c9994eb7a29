// Lock files with LockFileEx, whole-file replacement with a flushed
// temporary file and MoveFileExW. Paths are UTF-8; only wide calls.
#include "platform/private_store.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace platform {

FileLock::Attempt FileLock::tryLock(const std::string& path) {
    release();
    std::wstring name;
    if (!win32::toWide(path, name)) return Attempt::Failed;
    // Shared, so that every process opens it; the lock is what excludes.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Attempt::Failed;
    OVERLAPPED at = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Attempt::Busy : Attempt::Failed;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return Attempt::Locked;
}

void FileLock::release() {
    if (handle_ == CLOSED) return;
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at = {};
    UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
    handle_ = CLOSED;
}

bool replaceFileWhole(const std::string& path, const std::string& content) {
    std::wstring name, temporary;
    // One fixed name: callers replace a file only while they hold its lock.
    if (!win32::toWide(path, name) || !win32::toWide(path + ".new", temporary)) return false;
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
              written == content.size() && FlushFileBuffers(file);
    if (!CloseHandle(file)) ok = false;
    if (!ok || !MoveFileExW(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool moveFileReplacing(const std::string& from, const std::string& to) {
    std::wstring source, target;
    return win32::toWide(from, source) && win32::toWide(to, target) &&
           MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace platform
