// Only the programs of the launcher's own user are served. The port is one
// per machine: without this, the first user's launcher would start the
// desktop program on its own desktop for the pages of every other user, and
// any of them could stop it with the quit word.
#pragma once

#include <string>

#include "platform/socket.h"

class OwnerCheck {
public:
    // Opens the system's lookup, once, before the loop; logs why when it is
    // off (a sandbox, a kernel without it). Off without a word where the
    // system has never offered one.
    static OwnerCheck start();

    // Whether the peer of a new connection may be served; a refusal is
    // logged here, with whose the peer is. The caller answers a refused one
    // (the 403, the end of data, the close) and reads nothing it sent. own is
    // the listener's address, the connection's own end.
    enum class Verdict { Serve, Refuse };
    Verdict judge(platform::Socket socket, const std::string& peerText, const platform::Ipv4Endpoint& own);

private:
    explicit OwnerCheck(bool on) : on(on) {}
    // Logs, once per process, why connections are served unchecked.
    void noteOff(const std::string& reason);

    bool on;
    bool offLogged = false;
};
