// A request to stop that one thread makes and another thread's wait hears.
// The main thread takes the stop from outside (a signal, a window message)
// and asks; the server thread waits on the wake-up among its sockets, so the
// stop is one more event of its loop, taken between two requests.
// posix/stop_channel.cpp: a pipe. win32/stop_channel.cpp: a loopback UDP
// socket connected to itself (select waits on sockets only; being connected,
// it takes no datagram from anyone else).
#pragma once

#include <atomic>

#include "platform/error.h"
#include "platform/socket.h"

namespace platform {

class StopChannel {
public:
    StopChannel() = default;
    ~StopChannel();  // closes what open() made
    StopChannel(const StopChannel&) = delete;
    StopChannel& operator=(const StopChannel&) = delete;

    // Makes the wake-up; false, with the system's words in error, when the
    // system gives no pipe or socket for it.
    bool open(SystemError& error);

    // From any thread, as often as wanted: the flag says it, the wake-up
    // only makes the waiting thread look.
    void request();
    bool requested() const { return asked.load(); }

    // A pause that a request cuts short: waits up to ms for one, and says
    // whether one has been made.
    bool waitFor(long ms) const;

    // The handle to wait on beside the sockets: readable once request() has
    // been called, and for good after that. NO_SOCKET before open().
    Socket wakeup() const { return readEnd; }

private:
    std::atomic<bool> asked{false};
    Socket readEnd = NO_SOCKET;
    Socket writeEnd = NO_SOCKET;  // the same socket as readEnd on Windows
};

}  // namespace platform
