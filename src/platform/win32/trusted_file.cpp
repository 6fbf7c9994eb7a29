// Trusted files on Windows: the folder and then the file are opened and held
// so that nobody can rename, replace or delete them, judged on those handles
// (their owners and access lists) and read from the handle that was judged.
// Only wide calls; paths are UTF-8 at the seam.
#include "platform/trusted_file.h"

// windows.h comes first: the others build on it.
#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "platform/win32/access_check.h"
#include "platform/win32/error.h"
#include "platform/win32/file_stamp.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

std::string words(DWORD number) {
    return win32::errorFrom(static_cast<int>(number)).text;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// The account this process runs as, for a user's own files.
bool currentUser(std::vector<BYTE>& sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    const bool read = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!read) return false;
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
    return true;
}

// Why others than the keeper may change what handle names; empty when they
// cannot.
std::string openToOthers(HANDLE handle, const std::string& shown, PSID user) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "the permissions of " + shown + " cannot be read: " + words(error);
    const std::string why = win32::whoElseMayChange(owner, dacl, shown, user);
    LocalFree(descriptor);
    return why;
}

// The path the system resolved for an open handle, for comparing two.
bool finalPath(HANDLE handle, std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
        if (length == 0) return false;
        if (length < buffer.size()) {
            path.assign(buffer.data(), length);
            return true;
        }
        buffer.resize(length + 1);
    }
}

bool sameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The file that file names lies directly in the folder that folder names.
bool liesIn(HANDLE file, HANDLE folder) {
    std::wstring filePath, folderPath;
    if (!finalPath(file, filePath) || !finalPath(folder, folderPath)) return false;
    const std::size_t separator = filePath.find_last_of(L'\\');
    return separator != std::wstring::npos && sameText(filePath.substr(0, separator), folderPath);
}

bool readWhole(HANDLE file, std::size_t limit, std::string& content, DWORD& error) {
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (read == 0) return true;
        if (content.size() + read > limit) {
            error = ERROR_FILE_TOO_LARGE;
            return false;
        }
        content.append(buffer, read);
    }
}

// The folder that holds path, as readTrustedFile and stampTrustedFile name it.
std::string folderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? "." : path.substr(0, separator);
}

}  // namespace

TrustedRead readTrustedFile(const std::string& path, Keeper keeper, std::size_t limit, std::string& text,
                            std::string& why) {
    const std::string folder = folderOf(path);
    std::wstring fileName, folderName;
    if (!win32::toWide(path, fileName) || !win32::toWide(folder, folderName)) {
        why = path + " is not a valid path";
        return TrustedRead::Failed;
    }

    // The folder first, shared with readers and writers but not with a
    // rename or delete: while it is held, the file below stays in it.
    const Handle folderHandle(CreateFileW(folderName.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folderHandle.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return TrustedRead::Missing;
        why = folder + " cannot be opened: " + words(error);
        return TrustedRead::Failed;
    }
    // The file, shared with readers alone: nobody changes, renames or
    // deletes it while it is judged and read.
    const Handle fileHandle(CreateFileW(fileName.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!fileHandle.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return TrustedRead::Missing;
        why = path + " cannot be opened: " + words(error);
        return TrustedRead::Failed;
    }

    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folderHandle.get(), &info)) {
        why = folder + " cannot be examined: " + words(GetLastError());
        return TrustedRead::Failed;
    }
    // A junction or link could be pointed elsewhere.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = folder + " is not a plain folder";
        return TrustedRead::Untrusted;
    }
    if (!GetFileInformationByHandle(fileHandle.get(), &info)) {
        why = path + " cannot be examined: " + words(GetLastError());
        return TrustedRead::Failed;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        why = path + " is not a plain file";
        return TrustedRead::Untrusted;
    }
    if (!liesIn(fileHandle.get(), folderHandle.get())) {
        why = path + " was replaced while it was examined";
        return TrustedRead::Untrusted;
    }

    std::vector<BYTE> userSid;
    if (keeper == Keeper::User && !currentUser(userSid)) {
        why = "the account of this process cannot be read: " + words(GetLastError());
        return TrustedRead::Failed;
    }
    PSID user = userSid.empty() ? nullptr : reinterpret_cast<PSID>(userSid.data());
    why = openToOthers(fileHandle.get(), path, user);
    if (why.empty()) why = openToOthers(folderHandle.get(), folder, user);
    if (!why.empty()) return TrustedRead::Untrusted;

    std::string content;
    DWORD error = 0;
    if (!readWhole(fileHandle.get(), limit, content, error)) {
        why = path + " cannot be read: " + words(error);
        return TrustedRead::Failed;
    }
    text = content;
    return TrustedRead::Read;
}

// The keeper changes nothing here: the same folder and file are judged, the
// file as a reparse point, not what one leads to.
FileLook stampTrustedFile(const std::string& path, Keeper, FileStamp& stamp, SystemError& error) {
    std::wstring fileName, folderName;
    if (!win32::toWide(path, fileName) || !win32::toWide(folderOf(path), folderName)) {
        error = win32::errorFrom(ERROR_INVALID_NAME);
        return FileLook::Failed;
    }
    std::string bytes;
    for (const std::wstring* name : {&folderName, &fileName}) {
        const Handle handle(win32::openForLook(*name, true));
        DWORD failure = GetLastError();
        if (handle.valid() && win32::appendStamp(handle.get(), name == &fileName, bytes, failure)) continue;
        if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) return FileLook::Missing;
        error = win32::errorFrom(static_cast<int>(failure));
        return FileLook::Failed;
    }
    stamp.bytes = bytes;
    return FileLook::Stamped;
}

}  // namespace platform
