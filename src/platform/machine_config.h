// Settings that the machine's administrators set for every user
// (trusted_file.h says whether a file there really is theirs alone).
#pragma once

#include <string>

#include "platform/error.h"

namespace platform {

// The folder below which machine-wide settings live: /etc on POSIX, the
// common application-data folder (%ProgramData%) on Windows. Without a
// trailing separator. False when it cannot be named; error says why.
bool machineConfigFolder(std::string& path, SystemError& error);

}  // namespace platform
