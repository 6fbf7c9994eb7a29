// File stamps on Windows: what GetFileInformationByHandle, its Ex form and
// GetSecurityInfo say of a handle opened only to look. Only wide calls.
#include "platform/win32/file_stamp.h"

// After windows.h, which it builds on.
#include <aclapi.h>

#include "platform/file.h"
#include "platform/win32/error.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

template <typename Field>
void appendField(std::string& bytes, const Field& field) {
    bytes.append(reinterpret_cast<const char*>(&field), sizeof field);
}

// A file changed this recently (in 100 ns ticks) may change again within the
// same tick of the file system's clock (2 s on FAT), and a change of the
// same size would then keep its stamp.
const ULONGLONG RECENT_TICKS = 3ULL * 10000000ULL;

ULONGLONG ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

namespace win32 {

HANDLE openForLook(const std::wstring& path, bool reparse) {
    return CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (reparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

bool appendStamp(HANDLE handle, bool content, std::string& bytes, DWORD& error) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        error = GetLastError();
        return false;
    }
    appendField(bytes, info.dwVolumeSerialNumber);
    appendField(bytes, info.nFileIndexHigh);
    appendField(bytes, info.nFileIndexLow);
    appendField(bytes, info.dwFileAttributes);
    if (content) {
        FILE_BASIC_INFO basic;
        if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
            error = GetLastError();
            return false;
        }
        appendField(bytes, info.nFileSizeHigh);
        appendField(bytes, info.nFileSizeLow);
        appendField(bytes, info.ftCreationTime);
        appendField(bytes, info.ftLastWriteTime);
        appendField(bytes, basic.ChangeTime.QuadPart);
        // Such a stamp holds the moment it was taken, so the next look
        // differs and the file is read once more, when its times have
        // settled.
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const ULONGLONG written = ticks(info.ftLastWriteTime);
        const ULONGLONG changed = static_cast<ULONGLONG>(basic.ChangeTime.QuadPart) > written
                                      ? static_cast<ULONGLONG>(basic.ChangeTime.QuadPart)
                                      : written;
        const ULONGLONG current = ticks(now);
        if (current - changed < RECENT_TICKS || changed - current < RECENT_TICKS) appendField(bytes, now);
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD asked = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (asked != ERROR_SUCCESS) {
        error = asked;
        return false;
    }
    // Self-relative: the owner and the access list lie inside it.
    bytes.append(static_cast<const char*>(descriptor), GetSecurityDescriptorLength(descriptor));
    LocalFree(descriptor);
    return true;
}

}  // namespace win32

FileLook stampFile(const std::string& path, FileStamp& stamp, SystemError& error) {
    std::wstring wide;
    if (!win32::toWide(path, wide)) {
        error = win32::errorFrom(ERROR_INVALID_NAME);
        return FileLook::Failed;
    }
    const HANDLE file = win32::openForLook(wide, false);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) return FileLook::Missing;
        error = win32::errorFrom(static_cast<int>(failure));
        return FileLook::Failed;
    }
    std::string bytes;
    DWORD failure = 0;
    const bool stamped = win32::appendStamp(file, true, bytes, failure);
    CloseHandle(file);
    if (!stamped) {
        error = win32::errorFrom(static_cast<int>(failure));
        return FileLook::Failed;
    }
    stamp.bytes = bytes;
    return FileLook::Stamped;
}

}  // namespace platform
