// Where things live on this platform: the user's data folder, the folders
// programs are installed in, and the shape of paths.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// Each lookup or change below that can fail returns false and says why in
// error: the system's number and words, or, where the system gave none (an
// unset variable), words of the launcher's own with number 0. A folder that
// is found is never empty: an empty one counts as not found.

// The user's own application-data folder (roaming on Windows,
// $XDG_DATA_HOME or ~/.local/share on POSIX), without a trailing separator.
// False when it cannot be named.
bool userDataFolder(std::string& path, SystemError& error);

// The user's own configuration folder (roaming application data on Windows,
// $XDG_CONFIG_HOME or ~/.config on POSIX), without a trailing separator.
// False when it cannot be named.
bool userConfigFolder(std::string& path, SystemError& error);

// The folders in which installed programs live, the preferred first (the
// 32-bit program folder before the native one on Windows). A folder the
// system cannot name is left out.
std::vector<std::string> programFolders();

// '/' on POSIX, '\\' on Windows.
char pathSeparator();

// "" on POSIX, ".exe" on Windows.
const char* executableSuffix();

// The command that shows the launcher's manual page: "man zanfiroWebLauncher"
// on POSIX; "" on Windows, where none is installed.
const char* manualPageCommand();

// Creates the folder and its missing parents. True when it exists
// afterwards; otherwise error holds the first refusal met on the way down.
bool makeDirectories(const std::string& path, SystemError& error);

}  // namespace platform
