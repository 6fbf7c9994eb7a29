// Windows offers the launcher no owner lookup yet: docs/threat-model.md
// holds the plan and why it waits (a wrong answer there would refuse every
// page of the real user).
#include "platform/peer_owner.h"

namespace platform {

OwnerLookupOpening openPeerOwnerLookup() {
    return OwnerLookupOpening{OwnerLookupStart::NotOffered, failureWithoutNumber("not offered on Windows")};
}

PeerOwner lookUpPeerOwner(Socket, const Ipv4Endpoint&) {
    PeerOwner owner;
    owner.error = failureWithoutNumber("not offered on Windows");
    return owner;
}

}  // namespace platform
