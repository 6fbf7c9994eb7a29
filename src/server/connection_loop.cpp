// The connection loop: one thread, one wait over the listener and every
// client, one request per connection, until the quit word or a fault.
#include <string>

#include "log/log.h"
#include "platform/clock.h"
#include "protocol/http_response.h"
#include "server/http_server.h"

namespace {

std::string dottedAddress(std::uint32_t address) {
    return std::to_string((address >> 24) & 0xFFu) + "." + std::to_string((address >> 16) & 0xFFu) + "." +
           std::to_string((address >> 8) & 0xFFu) + "." + std::to_string(address & 0xFFu);
}

// The sockets of one wait, and after it which of them are readable: the
// listener first (unless it rests), then every client in slot order; slotOf
// maps each client entry back to its slot. What a wait found belongs to its
// pass alone.
struct WaitList {
    platform::WatchedSocket entries[MAX_CLIENTS + 1];
    ClientSlot* slotOf[MAX_CLIENTS + 1] = {};
    std::size_t count = 0;

    void add(platform::Socket socket, ClientSlot* slot) {
        entries[count].socket = socket;
        entries[count].readable = false;
        slotOf[count] = slot;
        ++count;
    }
};

}  // namespace

ServerEnd HttpServer::run() {
    const ServerEnd end = connectionLoop();
    closeAllClients();
    closeListener();  // after a fault esci has closed it already
    return end;
}

void HttpServer::loadAllowedOrigins() {
    ::loadAllowedOrigins(requests);
}

ServerEnd HttpServer::connectionLoop() {
    // Every limit is on the monotonic clock: a calendar set back or forward
    // must neither keep silent clients nor close those just connected.
    std::int64_t sweepMark = platform::monotonicMilliseconds();

    for (;;) {
        // The listener stays out while accepts pause for want of descriptors.
        WaitList waiting;
        long waitMs = LOOP_WAIT_MS;
        const std::int64_t pauseLeft =
            listenerPausedUntil ? *listenerPausedUntil - platform::monotonicMilliseconds() : 0;
        if (pauseLeft > 0) {
            waitMs = static_cast<long>(pauseLeft);
        } else {
            listenerPausedUntil.reset();
            waiting.add(listenSocket, nullptr);
        }
        for (ClientSlot& slot : clients) {
            if (slot.socket == platform::NO_SOCKET) continue;
            waiting.add(slot.socket, &slot);
            // An incomplete request is watched every second for its limit.
            if (slot.reader.receivedBytes() > 0 && waitMs > INCOMPLETE_CHECK_MS) waitMs = INCOMPLETE_CHECK_MS;
        }

        const platform::WaitResult wait = platform::waitReadable(waiting.entries, waiting.count, waitMs);
        if (wait.status == platform::WaitStatus::Failed) {
            writeLog("xxx: Errore nel select:", 1);
            writeLog(wait.error.text, 2);
            return esci();
        }
        // A signal is no reason to stop serving: wait again.
        if (wait.status == platform::WaitStatus::Interrupted) continue;

        if (waiting.count > 0 && !waiting.slotOf[0] && waiting.entries[0].readable) {
            if (const Outcome end = acceptClient()) return *end;
        }

        const std::int64_t now = platform::monotonicMilliseconds();
        const bool sweep = now - sweepMark > SWEEP_INTERVAL_MS;
        if (sweep) sweepMark = now;

        for (std::size_t i = 0; i < waiting.count; ++i) {
            ClientSlot* slot = waiting.slotOf[i];
            // The listener; or a client the accept above closed to make room,
            // whose slot a newcomer may hold now (it was not waited on).
            if (!slot || slot->socket != waiting.entries[i].socket) continue;
            const bool readable = waiting.entries[i].readable;
            if (readable) {
                // After the quit word or a fault no other client is served.
                if (const Outcome end = serveClient(*slot)) return *end;
                if (slot->socket == platform::NO_SOCKET) continue;  // answered, or gone
            }
            if (const Outcome end = closeIfOverdue(*slot, readable, sweep, now, sweepMark)) return *end;
        }
    }
}

HttpServer::Outcome HttpServer::closeIfOverdue(ClientSlot& slot, bool readable, bool sweep, std::int64_t now,
                                               std::int64_t sweepMark) {
    // A request still incomplete after its limit is closed, also when it
    // keeps trickling in; a silent client waits for the sweep.
    const bool overdue = slot.reader.receivedBytes() > 0
                             ? now - slot.acceptedAtMs > INCOMPLETE_LIMIT_MS
                             : !readable && sweep && sweepMark - slot.acceptedAtMs > IDLE_LIMIT_MS;
    if (!overdue) return std::nullopt;
    writeLogf(2, "Disconnect Forced %s:%d\n", slot.peerAddress, slot.peerPort);
    return closeClient(slot);
}

HttpServer::Outcome HttpServer::acceptClient() {
    const platform::Accepted accepted = platform::acceptConnection(listenSocket);
    if (accepted.status != platform::IoStatus::Ok) {
        writeLogf(0, "xxx- Errore nell'accept. %s - errno: %d\n", accepted.error.text.c_str(),
                  accepted.error.number);
        // The pending connection stays pending and the listener readable:
        // rest it a little instead of failing again at full speed.
        if (accepted.error.kind == platform::ErrorKind::NoDescriptors)
            listenerPausedUntil = platform::monotonicMilliseconds() + ACCEPT_PAUSE_MS;
        return std::nullopt;
    }

    const std::string address = dottedAddress(accepted.peer.address);
    const std::string peerText = address + ":" + std::to_string(accepted.peer.port);
    // Before anything is read and before it may take anyone's place.
    if (!admitOwnerOf(accepted, peerText)) return std::nullopt;
    ClientSlot* slot = addClient(accepted.socket, address.c_str(), accepted.peer.port);
    if (!slot) {
        // A full table must not lock pages out: the client connected
        // longest gives its slot to the newcomer.
        if (const Outcome end = evictLongestWaitingClient()) {
            platform::closeSocket(accepted.socket);
            return end;
        }
        slot = addClient(accepted.socket, address.c_str(), accepted.peer.port);
    }
    if (!slot) {
        writeLogf(1, "xxx: Connessione con %s non accettata (client %d/%d).\n", peerText.c_str(),
                  occupiedSlots, MAX_CLIENTS);
        platform::closeSocket(accepted.socket);
        return std::nullopt;
    }
    writeLogf(0, "Conn. %s", peerText.c_str());
    return std::nullopt;
}

HttpServer::Outcome HttpServer::evictLongestWaitingClient() {
    // Every request that is whole is answered and closed in the pass that
    // completes it, so each slot that stays open is waiting for one.
    ClientSlot* oldest = nullptr;
    for (ClientSlot& slot : clients) {
        if (slot.socket == platform::NO_SOCKET) continue;
        // The order of the accepts, not their times: a page that came after
        // a burst within the same clock tick must not lose a tie to it.
        if (!oldest || slot.acceptOrder < oldest->acceptOrder) oldest = &slot;
    }
    if (!oldest) return std::nullopt;
    writeLogf(2, "Disconnect Forced %s:%d\n", oldest->peerAddress, oldest->peerPort);
    return closeClient(*oldest);
}

HttpServer::Outcome HttpServer::serveClient(ClientSlot& slot) {
    switch (readClientData(slot)) {
        case ReadOutcome::Nothing:
            if (slot.reader.receivedBytes() > 0) return std::nullopt;  // still waiting for the rest
            [[fallthrough]];                                           // readable, yet nothing to read
        case ReadOutcome::Failed:
            writeLogf(2, "General error on reading %s:%d\n", slot.peerAddress, slot.peerPort);
            return closeClient(slot);
        case ReadOutcome::Closed:
            // A request that was on its way is complete once the client closes.
            if (slot.reader.receivedBytes() > 0) {
                slot.reader.finish();
                break;
            }
            writeLogf(2, "Client %s:%d auto-disconnected\n", slot.peerAddress, slot.peerPort);
            return closeClient(slot);
        case ReadOutcome::Data:
            // TCP may split a request anywhere: the reader says when it is whole.
            if (slot.reader.verdict() == ReadVerdict::Incomplete) return std::nullopt;
            break;
    }
    return handleAndClose(slot);
}

HttpServer::Outcome HttpServer::handleAndClose(ClientSlot& slot) {
    HandledRequest handled;
    if (slot.reader.verdict() == ReadVerdict::TooLong) {
        // Nothing more is read from this client: it is answered with the
        // rejection and closed.
        writeLogf(1, "xxx: request from %s:%d too long (%lu bytes or more):", slot.peerAddress, slot.peerPort,
                  static_cast<unsigned long>(MAX_REQUEST_BYTES));
        writeLog(escapeForLog(slot.reader.text()), 1);
        handled = HandledRequest{RequestAction::Answer, rejectionResponse()};
    } else {
        handled = handleRequest(slot.reader.request(), requests);
    }

    if (handled.action != RequestAction::NoAnswer) answer(slot, handled.answer);
    if (handled.action == RequestAction::Quit) {
        // The answer went out first, so the stopping process learns that we
        // heard it. The server ends now: nothing more is logged.
        if (const Outcome end = closeClient(slot)) return end;
        return ServerEnd::QuitWord;
    }
    writeLogf(2, "Disc. %s:%d\n", slot.peerAddress, slot.peerPort);
    return closeClient(slot);
}

void HttpServer::answer(const ClientSlot& slot, const HTTPResponse& response) {
    const std::string text = response.serialize();
    // One send; a client that does not take the whole answer at once has
    // gone or is not reading.
    platform::sendBytes(slot.socket, text.data(), text.size());
    writeLog("response: " + escapeForLog(response.body) + "\n", 0);
}

HttpServer::Outcome HttpServer::closeClient(ClientSlot& slot) {
    platform::closeSocket(slot.socket);
    return removeClient(&slot);
}

HttpServer::ReadOutcome HttpServer::readClientData(ClientSlot& slot) {
    char buffer[READ_CHUNK_BYTES];
    bool gotData = false;
    while (slot.reader.verdict() != ReadVerdict::TooLong) {
        const platform::IoResult read = platform::receiveBytes(slot.socket, buffer, sizeof buffer);
        if (read.status == platform::IoStatus::Failed) return ReadOutcome::Failed;
        if (read.status == platform::IoStatus::Closed) return ReadOutcome::Closed;
        if (read.status == platform::IoStatus::WouldBlock) break;

        slot.reader.feed(buffer, read.count);
        gotData = true;
        if (read.count != sizeof buffer) break;
    }
    return gotData ? ReadOutcome::Data : ReadOutcome::Nothing;
}
