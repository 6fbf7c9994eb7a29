// The owner check: whose program is at the other end of a new connection.
#include "server/owner_check.h"

#include "log/log.h"
#include "platform/peer_owner.h"

OwnerCheck OwnerCheck::start() {
    const platform::OwnerLookupOpening opening = platform::openPeerOwnerLookup();
    OwnerCheck check(opening.status == platform::OwnerLookupStart::Ready);
    // NotOffered: nothing to report, the platform has never had the check.
    if (opening.status == platform::OwnerLookupStart::Unavailable) check.noteOff(opening.error.text);
    return check;
}

void OwnerCheck::noteOff(const std::string& reason) {
    if (offLogged) return;
    offLogged = true;
    writeLog("xxx: peer owner check unavailable, every local user is served: " + reason, 1);
}

OwnerCheck::Verdict OwnerCheck::judge(platform::Socket socket, const std::string& peerText,
                                      const platform::Ipv4Endpoint& own) {
    if (!on) return Verdict::Serve;
    const platform::PeerOwner owner = platform::lookUpPeerOwner(socket, own);
    switch (owner.status) {
        case platform::PeerOwnerStatus::SameUser:
            return Verdict::Serve;
        case platform::PeerOwnerStatus::Unavailable:
            // A lookup that cannot be made says nothing about the peer;
            // later connections are asked again.
            noteOff(owner.error.text);
            return Verdict::Serve;
        case platform::PeerOwnerStatus::OtherUser:
            writeLogf(1, "xxx: connection from %s refused: uid %lu, not the launcher's uid %lu", peerText.c_str(),
                      static_cast<unsigned long>(owner.peerUid), static_cast<unsigned long>(owner.ownUid));
            return Verdict::Refuse;
        case platform::PeerOwnerStatus::Gone:
            // Its request must not be acted on: whose it is cannot be known.
            writeLogf(1, "xxx: connection from %s refused: uid unknown (%s), not the launcher's uid %lu",
                      peerText.c_str(), owner.error.text.c_str(), static_cast<unsigned long>(owner.ownUid));
            return Verdict::Refuse;
    }
    return Verdict::Refuse;
}
