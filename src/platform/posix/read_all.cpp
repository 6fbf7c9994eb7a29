/*
 * Reads a descriptor in 4096-byte chunks, appending each to content until read() returns 0 at end
 * of file.
 */
#include "platform/posix/read_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/posix/error.h"

namespace platform {
namespace posix {

bool readAll(int descriptor, std::size_t limit, std::string& content, SystemError& error) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errorFrom(errno);
            return false;
        }
        if (n == 0) return true;
        // The limit also counts what content held on entry, and is checked before appending: with
        // limit 10 and 8 bytes held, a 4-byte read fails and content keeps the 8.
        if (content.size() + static_cast<std::size_t>(n) > limit) {
            error = errorFrom(EFBIG);
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace posix
}  // namespace platform
