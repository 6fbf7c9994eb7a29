// The wake-up of a stop request on POSIX: a pipe whose read end the server's
// poll watches. The byte written is never read: the read end stays readable,
// and every later wait sees the stop at once.
#include "platform/stop_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/error.h"

namespace platform {

StopChannel::~StopChannel() {
    if (readEnd != NO_SOCKET) ::close(static_cast<int>(readEnd));
    if (writeEnd != NO_SOCKET) ::close(static_cast<int>(writeEnd));
}

bool StopChannel::open(SystemError& error) {
    int ends[2];
    if (::pipe(ends) != 0) {
        error = posix::errorFrom(errno);
        return false;
    }
    // Close-on-exec: the desktop program must not keep it (it is made before
    // the server thread, the only one that starts programs). Non-blocking:
    // a request never waits, whatever the pipe holds.
    for (int end : ends) {
        const int descriptorFlags = ::fcntl(end, F_GETFD);
        const int statusFlags = ::fcntl(end, F_GETFL);
        if (descriptorFlags < 0 || statusFlags < 0 ||
            ::fcntl(end, F_SETFD, descriptorFlags | FD_CLOEXEC) != 0 ||
            ::fcntl(end, F_SETFL, statusFlags | O_NONBLOCK) != 0) {
            error = posix::errorFrom(errno);
            ::close(ends[0]);
            ::close(ends[1]);
            return false;
        }
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

void StopChannel::request() {
    asked.store(true);
    if (writeEnd == NO_SOCKET) return;
    const char byte = 1;
    // A full pipe is readable already: the wake-up is there either way.
    while (::write(static_cast<int>(writeEnd), &byte, 1) < 0 && errno == EINTR) {
    }
}

bool StopChannel::waitFor(long ms) const {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pollfd waiting{static_cast<int>(readEnd), POLLIN, 0};
    // Without a pipe poll waits on nothing: a plain pause.
    const nfds_t count = readEnd == NO_SOCKET ? 0 : 1;
    for (;;) {
        if (requested()) return true;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long spent = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (spent >= ms) return requested();
        if (::poll(&waiting, count, static_cast<int>(ms - spent)) > 0) return requested();
    }
}

}  // namespace platform
