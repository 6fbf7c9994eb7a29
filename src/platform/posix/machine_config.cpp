// Machine-wide settings below /etc, and whether root alone can change a file.
#include "platform/machine_config.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/error.h"

namespace platform {

namespace {

// Why others than root may change what path names; empty when nobody can.
std::string openToOthers(const struct stat& info, const std::string& path) {
    if (info.st_uid != 0) return path + " is not owned by root";
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return path + " is writable by group or others";
    return std::string();
}

}  // namespace

bool machineConfigFolder(std::string& path, SystemError&) {
    path = "/etc";
    return true;
}

AdminOnly writableOnlyByAdministrators(const std::string& file, std::string& why) {
    struct stat info;
    // The name itself, not what a link points to: a link could be swapped.
    if (::lstat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return AdminOnly::Missing;
        why = file + " cannot be examined: " + posix::errorFrom(errno).text;
        return AdminOnly::No;
    }
    if (!S_ISREG(info.st_mode)) {
        why = file + " is not a regular file";
        return AdminOnly::No;
    }
    why = openToOthers(info, file);
    if (!why.empty()) return AdminOnly::No;

    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    if (::stat(folder.c_str(), &info) != 0) {
        why = folder + " cannot be examined: " + posix::errorFrom(errno).text;
        return AdminOnly::No;
    }
    // A folder whose sticky bit keeps others from replacing files they do
    // not own is still a folder others write in: not accepted.
    why = openToOthers(info, folder);
    return why.empty() ? AdminOnly::Yes : AdminOnly::No;
}

}  // namespace platform
