// Only the programs of the launcher's own user are served. The port is one
// per machine: without this, the first user's launcher would start the
// desktop program on its own desktop for the pages of every other user, and
// any of them could stop it with the quit word.
#include <string>

#include "log/log.h"
#include "platform/peer_owner.h"
#include "protocol/http_response.h"
#include "server/http_server.h"

void HttpServer::startOwnerCheck() {
    const platform::OwnerLookupOpening opening = platform::openPeerOwnerLookup();
    switch (opening.status) {
        case platform::OwnerLookupStart::Ready:
            ownerCheckOn = true;
            break;
        case platform::OwnerLookupStart::Unavailable:
            ownerCheckOn = false;
            noteOwnerCheckOff(opening.reason);
            break;
        case platform::OwnerLookupStart::NotOffered:
            // Nothing to report: the platform has never had the check.
            ownerCheckOn = false;
            break;
    }
}

void HttpServer::noteOwnerCheckOff(const std::string& reason) {
    if (ownerCheckOffLogged) return;
    ownerCheckOffLogged = true;
    writeLog("xxx: peer owner check unavailable, every local user is served: " + reason, 1);
}

bool HttpServer::admitOwnerOf(const platform::Accepted& accepted, const std::string& peerText) {
    if (!ownerCheckOn) return true;
    const platform::PeerOwner owner = platform::lookUpPeerOwner(accepted.socket, listenAddress);
    switch (owner.status) {
        case platform::PeerOwnerStatus::SameUser:
            return true;
        case platform::PeerOwnerStatus::Unavailable:
            // A lookup that cannot be made says nothing about the peer;
            // later connections are asked again.
            noteOwnerCheckOff(owner.reason);
            return true;
        case platform::PeerOwnerStatus::OtherUser:
            writeLogf(1, "xxx: connection from %s refused: uid %lu, not the launcher's uid %lu", peerText.c_str(),
                      static_cast<unsigned long>(owner.peerUid), static_cast<unsigned long>(owner.ownUid));
            break;
        case platform::PeerOwnerStatus::Gone:
            // Its request must not be acted on: whose it is cannot be known.
            writeLogf(1, "xxx: connection from %s refused: uid unknown (%s), not the launcher's uid %lu",
                      peerText.c_str(), owner.reason.c_str(), static_cast<unsigned long>(owner.ownUid));
            break;
    }
    // Closing a socket that still holds the unread request sends a reset,
    // and a client reading the answer would then end in that reset. The end
    // of data goes first, so it reads the 403 and an orderly end.
    const std::string text = forbiddenResponse().serialize();
    platform::sendBytes(accepted.socket, text.data(), text.size());
    platform::shutdownSending(accepted.socket);
    platform::closeSocket(accepted.socket);
    return false;
}
