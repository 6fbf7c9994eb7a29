// Reading what a file descriptor holds, up to a limit, as the POSIX
// backend's small files need it: read() may give a part, or be cut short by
// a signal.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.h"

namespace platform {
namespace posix {

// Reads to the end of the file. False, with the reason in error, when a
// read failed or the file holds more than limit bytes (EFBIG).
bool readAll(int descriptor, std::size_t limit, std::string& content, SystemError& error);

}  // namespace posix
}  // namespace platform
