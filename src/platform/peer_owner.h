// Who owns the other end of an accepted connection on 127.0.0.1. The port is
// one per machine, shared by every user logged in; the launcher acts only for
// the programs of its own user. linux/peer_owner.cpp asks the Linux kernel;
// win32/peer_owner.cpp offers no lookup. Each system has its own answer
// here: POSIX names no call for it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/socket.h"

namespace platform {

// Ready: every later lookup asks the system. Unavailable: the system refused
// the means of asking (a sandbox, a kernel without it); error says why.
// NotOffered: this platform has no lookup at all.
// An error's text names the step that failed before the system's words
// ("netlink socket: Permission denied"): the lookup takes several.
enum class OwnerLookupStart { Ready, Unavailable, NotOffered };
struct OwnerLookupOpening {
    OwnerLookupStart status = OwnerLookupStart::NotOffered;
    SystemError error;
};

// Opens what the lookups need, once for the life of the process; it is
// never inherited by programs the process starts. Server thread only.
OwnerLookupOpening openPeerOwnerLookup();

// SameUser and OtherUser carry the peer's uid. Gone: the peer closed or reset
// before it could be asked for, so its owner cannot be known. Unavailable:
// this lookup could not be made at all (error says why).
enum class PeerOwnerStatus { SameUser, OtherUser, Gone, Unavailable };
struct PeerOwner {
    PeerOwnerStatus status = PeerOwnerStatus::Unavailable;
    std::uint32_t peerUid = 0;  // SameUser, OtherUser
    std::uint32_t ownUid = 0;   // the launcher's, always filled
    SystemError error;          // Gone, Unavailable: for the log
};

// The owner of the far end of connection, a socket accepted on the listener
// bound to local (the listener's address is the connection's own end, so it
// need not be asked for at every connection). Reads nothing from the
// connection. Uids are those the launcher's user namespace sees.
PeerOwner lookUpPeerOwner(Socket connection, const Ipv4Endpoint& local);

}  // namespace platform
