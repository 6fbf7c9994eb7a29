// Settings that the machine's administrators set for every user, and whether
// a file really is theirs alone.
#pragma once

#include <string>

namespace platform {

// The folder below which machine-wide settings live: /etc on POSIX, the
// common application-data folder (%ProgramData%) on Windows. Without a
// trailing separator. False when it cannot be named.
bool machineConfigFolder(std::string& path);

// Whether only the system's administrators can change file and the folder
// holding it: on POSIX both owned by root and writable by nobody else (no
// write bit for group or others), file a regular file; on Windows both owned
// by Administrators or SYSTEM and no write, delete or permission change
// granted to anyone else. Missing: there is no such file. When false, why
// says what allows others in, for the log.
enum class AdminOnly { Yes, No, Missing };
AdminOnly writableOnlyByAdministrators(const std::string& file, std::string& why);

}  // namespace platform
