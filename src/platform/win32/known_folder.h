// A known folder of the shell, in UTF-8, for the Windows backend's files.
#pragma once

// windows.h comes first: shlobj.h builds on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/error.h"

namespace platform {
namespace win32 {

// The folder's current path (not created when it is missing, never empty),
// or false with the shell's reason. The wide lookup names a folder in any script; the ANSI
// one gives "?" for every character outside the code page and still reports
// success.
bool knownFolder(REFKNOWNFOLDERID id, std::string& path, SystemError& error);

}  // namespace win32
}  // namespace platform
