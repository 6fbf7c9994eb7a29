// The server's fixed table of client slots.
#include <cstring>

#include "log/log.h"
#include "platform/clock.h"
#include "server/http_server.h"

ClientSlot* HttpServer::addClient(platform::Socket socket, const char* peerAddress, int peerPort) {
    for (ClientSlot& slot : clients) {
        if (slot.socket != platform::NO_SOCKET) continue;
        slot.socket = socket;
        // A dotted IPv4 address has at most 15 characters; anything longer is
        // cut so the buffer always ends in a NUL.
        std::strncpy(slot.peerAddress, peerAddress ? peerAddress : "", sizeof slot.peerAddress - 1);
        slot.peerAddress[sizeof slot.peerAddress - 1] = '\0';
        slot.peerPort = peerPort;
        slot.acceptOrder = ++accepts;
        slot.acceptedAtMs = platform::monotonicMilliseconds();
        ++occupiedSlots;
        return &slot;
    }
    return nullptr;
}

std::optional<ServerEnd> HttpServer::removeClient(ClientSlot* slot) {
    freeSlot(*slot);
    occupiedSlots = occupiedSlots - 1;
    if (occupiedSlots < 0) {
        // The table has lost count of who is connected: the server cannot
        // go on serving from it.
        writeLog("xxx: Errore: numero di clients eliminati maggiore di quelli creati.", 0);
        return esci();
    }
    return std::nullopt;
}

void HttpServer::closeAllClients() {
    for (ClientSlot& slot : clients) {
        if (slot.socket == platform::NO_SOCKET) continue;
        platform::closeSocket(slot.socket);
        freeSlot(slot);
    }
    occupiedSlots = 0;
}

void HttpServer::freeSlot(ClientSlot& slot) {
    slot.socket = platform::NO_SOCKET;
    // A free slot does not hold on to a long request's memory, and the next
    // connection starts from an empty reader.
    slot.reader.restart();
}
