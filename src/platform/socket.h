// TCP sockets over IPv4, the way the server and the control client use them.
// One implementation per platform: posix/socket.cpp (BSD sockets) and
// win32/socket.cpp (Winsock 2). Every call says what happened in the terms
// below; no error is left behind to be asked for afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

namespace platform {

using Socket = std::intptr_t;
constexpr Socket NO_SOCKET = -1;

// Host byte order; the implementation converts for the wire.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};
constexpr std::uint32_t LOOPBACK_ADDRESS = 0x7F000001u;  // 127.0.0.1

// What one transfer did. Ok carries the byte count; WouldBlock means nothing
// was pending on a non-blocking socket (or its receive time-out ran out);
// Closed is the peer's orderly close; Failed carries the error.
enum class IoStatus { Ok, WouldBlock, Closed, Failed };
struct IoResult {
    IoStatus status = IoStatus::Ok;
    std::size_t count = 0;
    SystemError error;
};

// Starting the socket library (version 2.0 where the platform has versions).
// WrongVersion has already shut the library down again; Unavailable carries
// the system's words in error.
enum class LibraryStart { Started, Unavailable, WrongVersion };
LibraryStart startSocketLibrary(SystemError& error);

// Every call below that can fail returns false (or NO_SOCKET, or a Failed
// status) and says why in a SystemError: the system's number and words.

// A TCP/IPv4 socket, never inherited by programs this process starts.
Socket openTcpSocket(SystemError& error);
bool setNonBlocking(Socket s, SystemError& error);
// Lets a listener bind its port again while old connections of a previous
// process still linger, and keeps any other socket from binding that port
// while it listens.
bool claimPort(Socket s, SystemError& error);
bool bindSocket(Socket s, const Ipv4Endpoint& local, SystemError& error);
bool listenOn(Socket s, int backlog, SystemError& error);

// One pending connection. On Ok the socket is non-blocking, not inheritable,
// and peer holds the client's address and port. WouldBlock: none pending.
struct Accepted {
    IoStatus status = IoStatus::Ok;
    Socket socket = NO_SOCKET;
    Ipv4Endpoint peer;
    SystemError error;
};
Accepted acceptConnection(Socket listener);

// timeoutMs > 0 bounds the connection attempt; 0 waits as long as the OS does.
bool connectTo(Socket s, const Ipv4Endpoint& remote, int timeoutMs, SystemError& error);
// Bounds every later receive on s; 0 removes the bound.
bool setReceiveTimeout(Socket s, int timeoutMs, SystemError& error);
// Never raises a signal when the peer has gone.
IoResult sendBytes(Socket s, const char* data, std::size_t length);
IoResult receiveBytes(Socket s, char* buffer, std::size_t capacity);
// Sends the peer an end of data (after what was sent before it) while the
// socket stays open; false when the system refused.
bool shutdownSending(Socket s, SystemError& error);
void closeSocket(Socket s);

// The one owner of a socket: closes it when it goes (or on close()), and
// hands it on only by a move, so that no socket is closed twice or left
// open on a path that returns early. Outside the seam nothing else calls
// closeSocket.
class OwnedSocket {
public:
    OwnedSocket() = default;
    explicit OwnedSocket(Socket s) : socket_(s) {}
    OwnedSocket(OwnedSocket&& other) noexcept : socket_(other.socket_) { other.socket_ = NO_SOCKET; }
    OwnedSocket& operator=(OwnedSocket&& other) noexcept {
        if (this != &other) {
            close();
            socket_ = other.socket_;
            other.socket_ = NO_SOCKET;
        }
        return *this;
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    ~OwnedSocket() { close(); }

    Socket get() const { return socket_; }
    bool isOpen() const { return socket_ != NO_SOCKET; }
    void close() {
        if (socket_ == NO_SOCKET) return;
        closeSocket(socket_);
        socket_ = NO_SOCKET;
    }

private:
    Socket socket_ = NO_SOCKET;
};

// One socket to wait on; readable is set by the wait.
struct WatchedSocket {
    Socket socket = NO_SOCKET;
    bool readable = false;
};

// Failed carries its error; a signal that cut the wait short is a failure
// of kind ErrorKind::Interrupted.
enum class WaitStatus { Ready, TimedOut, Failed };
struct WaitResult {
    WaitStatus status = WaitStatus::Ready;
    SystemError error;
};

// The most sockets one wait takes: the server's 63 clients, its listener and
// the wake-up of a stop request (platform/stop_channel.h).
constexpr std::size_t MAX_WAITED_SOCKETS = 65;

// Waits until at least one of the sockets is readable (for a listener: a
// connection is pending; a closed or failed connection counts as readable),
// for at most timeoutMs (negative: no limit), and marks each readable one.
// Every socket must be open: one that has been closed makes the wait fail,
// and so do more than MAX_WAITED_SOCKETS.
WaitResult waitReadable(WatchedSocket* sockets, std::size_t count, long timeoutMs);

}  // namespace platform
