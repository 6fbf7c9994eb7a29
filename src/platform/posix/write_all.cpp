/*
 * Writes a buffer to a descriptor in a loop, resuming after partial writes and EINTR; a size of 0
 * returns true without writing.
 */
#include "platform/posix/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/posix/error.h"

namespace platform {
namespace posix {

bool writeAll(int descriptor, const char* data, std::size_t size, SystemError& error) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(descriptor, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        // A write that takes nothing would loop forever, so it is reported as ENOSPC.
        if (written <= 0) {
            error = errorFrom(written < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace posix
}  // namespace platform
