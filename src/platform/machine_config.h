// Settings that the machine's administrators set for every user, and whether
// a file really is theirs alone.
#pragma once

#include <string>

#include "platform/error.h"

namespace platform {

// The folder below which machine-wide settings live: /etc on POSIX, the
// common application-data folder (%ProgramData%) on Windows. Without a
// trailing separator. False when it cannot be named; error says why.
bool machineConfigFolder(std::string& path, SystemError& error);

// Whether only the system's administrators can change file and the folder
// holding it: on POSIX both owned by root and writable by nobody else (no
// write bit for group or others), file a regular file; on Windows both owned
// by Administrators or SYSTEM and no write, delete or permission change
// granted to anyone else. Missing: there is no such file. When No, why says
// what allows others in, or, when the file or its folder cannot be examined,
// the system's words for that, for the log.
enum class AdminOnly { Yes, No, Missing };
AdminOnly writableOnlyByAdministrators(const std::string& file, std::string& why);

}  // namespace platform
