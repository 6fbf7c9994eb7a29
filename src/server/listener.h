// The server's listening socket on 127.0.0.1: opened by open(), closed when
// the Listener goes (or by close(), once); moved, never copied.
#pragma once

#include <utility>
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

    platform::Socket socket() const { return listening.get(); }
    // The address it listens on: the own end of every accepted connection.
    const platform::Ipv4Endpoint& address() const { return local; }
    // A pending connection; on Ok its socket is the caller's from here on.
    platform::Accepted accept() const { return platform::acceptConnection(listening.get()); }
    // Closes the socket; nothing after the first time.
    void close() { listening.close(); }

private:
    Listener(platform::OwnedSocket s, const platform::Ipv4Endpoint& address)
        : listening(std::move(s)), local(address) {}

    platform::OwnedSocket listening;
    platform::Ipv4Endpoint local;
};
