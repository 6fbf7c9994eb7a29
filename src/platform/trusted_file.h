// Files whose content decides what others may make the launcher do (the
// owner's keys for start links): read only when nobody but their keeper can
// have changed them, judged on the file actually opened and read, never on
// a name looked at again later.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"

namespace platform {

// Who alone may change a trusted file and the folders above it.
enum class Keeper {
    // The user's own file. POSIX: a symbolic link is followed (people keep
    // their configuration in linked dotfiles); the file and every folder of
    // its real path, from its own up to the user's home (up to / for a file
    // outside it), are owned by the user or root and writable by neither
    // group nor others, but for a root-owned folder with the sticky bit (the
    // system's temporary folder above a home made there). Windows: the file
    // and its folder, neither a reparse point, owned by the user,
    // Administrators or SYSTEM, and no one else may change them.
    User,
    // A machine-wide file. POSIX: not a symbolic link; the file and every
    // folder up to / owned by root and writable by nobody else (a sticky
    // folder is no exception). Windows: the file and its folder, neither a
    // reparse point, owned by Administrators or SYSTEM, and no one else may
    // change them.
    Administrators,
};

// Missing: there is no such file. Untrusted: someone other than the keeper
// may have changed it; why says who or what lets them in. Failed: the file
// or a folder above it cannot be opened, examined or read, or it holds more
// than limit bytes; why says so in the system's words.
enum class TrustedRead { Read, Missing, Untrusted, Failed };

// Opens path, judges the opened file and the folders above it for keeper,
// and reads it whole. why names the file or folder it speaks of.
TrustedRead readTrustedFile(const std::string& path, Keeper keeper, std::size_t limit, std::string& text,
                            std::string& why);

// The stamp (file.h) of what readTrustedFile(path, keeper) judges: the file
// as it would open it (for Keeper::Administrators a symbolic link in its
// place, not what the link leads to) and the folders above it by what they
// are judged on: POSIX, the real path and every folder of it that is judged,
// by owner and mode; Windows, its folder, by its security descriptor. A
// folder's times are not in it: files that come and go beside the file
// change nothing that is judged.
FileLook stampTrustedFile(const std::string& path, Keeper keeper, FileStamp& stamp, SystemError& error);

}  // namespace platform
