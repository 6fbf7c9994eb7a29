#include "platform/folders.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "platform/posix/environment.h"
#include "platform/posix/error.h"

namespace platform {

namespace {

bool isDirectory(const std::string& path, SystemError& error) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        error = posix::errorFrom(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) return true;
    error = posix::errorFrom(ENOTDIR);
    return false;
}

// An XDG base folder: the variable when it holds an absolute path, else its
// default below the home folder.
bool xdgFolder(const char* variable, const char* belowHome, std::string& path, SystemError& error) {
    std::string found = posix::absoluteFromEnvironment(variable);
    if (found.empty()) {
        found = posix::absoluteFromEnvironment("HOME");
        if (found.empty()) {
            error =
                failureWithoutNumber(std::string("neither ") + variable + " nor HOME holds an absolute path");
            return false;
        }
        if (found != "/") found += '/';
        found += belowHome;
    }
    path = found;
    return true;
}

}  // namespace

bool userDataFolder(std::string& path, SystemError& error) {
    return xdgFolder("XDG_DATA_HOME", ".local/share", path, error);
}

bool userConfigFolder(std::string& path, SystemError& error) {
    return xdgFolder("XDG_CONFIG_HOME", ".config", path, error);
}

std::vector<std::string> programFolders() {
    // The Windows variables, when set, say where the program is installed
    // (Wine-style layouts and tests use them); otherwise /opt.
    std::vector<std::string> folders;
    const std::string x86 = posix::absoluteFromEnvironment("ProgramFiles(x86)");
    if (!x86.empty()) folders.push_back(x86);
    const std::string native = posix::absoluteFromEnvironment("ProgramFiles");
    folders.push_back(native.empty() ? "/opt" : native);
    return folders;
}

char pathSeparator() {
    return '/';
}

const char* executableSuffix() {
    return "";
}

const char* manualPageCommand() {
    return "man zanfiroWebLauncher";
}

bool makeDirectories(const std::string& path, SystemError& error) {
    if (path.empty()) {
        error = posix::errorFrom(ENOENT);
        return false;
    }
    // Folders made here hold the user's log, which echoes what web pages
    // sent: private to the user, as for other per-user data folders.
    const mode_t mode = 0700;
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = path.find('/', end + 1);
        const std::string prefix = path.substr(0, end);
        if (prefix.empty() || prefix.back() == '/') continue;
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            error = posix::errorFrom(errno);
            return false;
        }
    }
    return isDirectory(path, error);
}

}  // namespace platform
