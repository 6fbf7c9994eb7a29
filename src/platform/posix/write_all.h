// Writing a whole buffer to a file descriptor, as the POSIX backend's files
// need it: write() may take only a part, or be cut short by a signal.
#pragma once

#include <cstddef>

#include "platform/error.h"

namespace platform {
namespace posix {

// Writes all size bytes, going on after partial writes and signals. False,
// with the reason in error, when the system refused (a write that takes
// nothing counts as a full device).
bool writeAll(int descriptor, const char* data, std::size_t size, SystemError& error);

}  // namespace posix
}  // namespace platform
