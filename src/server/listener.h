// The server's listening socket on 127.0.0.1: opened by open(), closed by
// its destructor (or by close(), once).
#pragma once

#include <variant>

#include "platform/socket.h"
#include "platform/stop_channel.h"
#include "server/start_failure.h"

class Listener {
public:
    // Opens a non-blocking listener on 127.0.0.1:port and logs "Server
    // listening on port: ...". A bind that fails is tried again 15 s later,
    // four attempts in all, unless a stop is asked for on stop meanwhile
    // (StartFailure::StopRequest, at once). Every other failure is logged
    // and gives StartFailure::Fatal; its socket is closed.
    static std::variant<Listener, StartFailure> open(int port, const platform::StopChannel& stop);

    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { close(); }

    platform::Socket socket() const { return listening; }
    // The address it listens on: the own end of every accepted connection.
    const platform::Ipv4Endpoint& address() const { return local; }
    platform::Accepted accept() const { return platform::acceptConnection(listening); }
    // Closes the socket; nothing after the first time.
    void close();

private:
    Listener(platform::Socket s, const platform::Ipv4Endpoint& address) : listening(s), local(address) {}

    platform::Socket listening = platform::NO_SOCKET;
    platform::Ipv4Endpoint local;
};
