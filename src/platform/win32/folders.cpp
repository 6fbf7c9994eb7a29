// Known folders from the shell, paths with backslashes, in UTF-8.
#include "platform/folders.h"

// windows.h comes first: shlobj.h builds on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <mutex>

#include "platform/win32/error.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/wide_text.h"

namespace platform {

bool win32::knownFolder(REFKNOWNFOLDERID id, std::string& path, SystemError& error) {
    PWSTR wide = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &wide);
    bool found = false;
    if (FAILED(result) || !wide) {
        // Most of the shell's failures carry a system error number inside.
        error = win32::errorFrom(HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result)
                                                                            : static_cast<int>(result));
    } else if (!win32::toUtf8(wide, -1, path)) {
        error = win32::errorFrom(ERROR_NO_UNICODE_TRANSLATION);
    } else if (path.empty()) {
        // An empty folder would put files in the root of the current drive.
        error = failureWithoutNumber("the shell names an empty folder");
    } else {
        found = true;
    }
    // Freed whatever the result: the shell may hand out memory on failure too.
    CoTaskMemFree(wide);
    return found;
}

bool userDataFolder(std::string& path, SystemError& error) {
    // Looked up once: the shell reads the registry for it, and the log asks
    // for every line.
    static std::mutex lookup;
    static std::string found;
    std::lock_guard<std::mutex> lock(lookup);
    if (found.empty() && !win32::knownFolder(FOLDERID_RoamingAppData, found, error)) return false;
    path = found;
    return true;
}

bool userConfigFolder(std::string& path, SystemError& error) {
    // Settings roam with the user, beside the log's folder.
    return userDataFolder(path, error);
}

std::vector<std::string> programFolders() {
    // A folder the shell cannot name is left out; the caller looks in the
    // others and reports the program missing when none holds it.
    std::vector<std::string> folders;
    std::string path;
    SystemError ignored;
    if (win32::knownFolder(FOLDERID_ProgramFilesX86, path, ignored)) folders.push_back(path);
    if (win32::knownFolder(FOLDERID_ProgramFiles, path, ignored)) folders.push_back(path);
    return folders;
}

char pathSeparator() {
    return '\\';
}

const char* executableSuffix() {
    return ".exe";
}

const char* manualPageCommand() {
    return "";
}

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isDirectory(const std::string& path, SystemError& error) {
    std::wstring wide;
    if (!win32::toWide(path, wide)) {
        error = win32::errorFrom(ERROR_INVALID_NAME);
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = win32::errorFrom(static_cast<int>(GetLastError()));
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    error = win32::errorFrom(ERROR_DIRECTORY);
    return false;
}

// Where the folders that may need creating begin: after "C:\", after
// "\\server\share\", or at the start of a relative path.
std::size_t firstCreatable(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && isSeparator(path[2]) ? 3 : 2;
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        std::size_t server = path.find_first_of("\\/", 2);
        if (server == std::string::npos) return path.size();
        std::size_t share = path.find_first_of("\\/", server + 1);
        return share == std::string::npos ? path.size() : share + 1;
    }
    if (!path.empty() && isSeparator(path[0])) return 1;
    return 0;
}

}  // namespace

bool makeDirectories(const std::string& path, SystemError& error) {
    if (path.empty()) {
        error = win32::errorFrom(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // The first refusal other than "already exists" is the reason to give
    // when the whole path does not stand at the end.
    SystemError refusal;
    for (std::size_t at = firstCreatable(path); at <= path.size(); ++at) {
        if (at != path.size() && !isSeparator(path[at])) continue;
        if (at == 0 || isSeparator(path[at - 1])) continue;  // no name between two separators
        // An existing folder refuses with ERROR_ALREADY_EXISTS (a drive's
        // root or a share with ERROR_ACCESS_DENIED); the final check below
        // tells whether the whole path stands.
        std::wstring folder;
        if (!win32::toWide(path.substr(0, at), folder)) {
            error = win32::errorFrom(ERROR_INVALID_NAME);
            return false;
        }
        if (!CreateDirectoryW(folder.c_str(), nullptr)) {
            const DWORD code = GetLastError();
            if (code != ERROR_ALREADY_EXISTS && refusal.kind == ErrorKind::None)
                refusal = win32::errorFrom(static_cast<int>(code));
        }
    }
    if (isDirectory(path, error)) return true;
    if (refusal.kind != ErrorKind::None) error = refusal;
    return false;
}

}  // namespace platform
