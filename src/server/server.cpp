// The server's loop: one thread, one wait over the listener, every client and
// the wake-up of a stop request; one request per connection, until the quit
// word, a stop request or a fault.
#include "server/server.h"

#include <string>
#include <utility>

#include "log/fixed_lines.h"
#include "log/log.h"
#include "platform/clock.h"
#include "protocol/http_response.h"

namespace {

std::string dottedAddress(std::uint32_t address) {
    return std::to_string((address >> 24) & 0xFFu) + "." + std::to_string((address >> 16) & 0xFFu) + "." +
           std::to_string((address >> 8) & 0xFFu) + "." + std::to_string(address & 0xFFu);
}

// Answers a connection whose peer is not served: the 403 and nothing else.
// Closing a socket that still holds the unread request sends a reset, and a
// client reading the answer would then end in that reset: the end of data
// goes first, so it reads the 403 and an orderly end; the close comes as
// the socket goes. Should the end of data fail, the close still ends it.
void refuseForeignClient(const platform::OwnedSocket& client) {
    const std::string text = forbiddenResponse().serialize();
    platform::sendBytes(client.get(), text.data(), text.size());
    platform::SystemError ignored;
    platform::shutdownSending(client.get(), ignored);
}

// What one entry of a wait stands for.
constexpr SlotId LISTENER_ENTRY = -1;
constexpr SlotId WAKEUP_ENTRY = -2;

// The handles of one wait, and after it which of them are readable: the
// listener first (unless it rests), then every client in slot order, then
// the wake-up; slotOf says what each entry is. What a wait found belongs to
// its pass alone.
struct WaitList {
    platform::WatchedSocket entries[platform::MAX_WAITED_SOCKETS];
    SlotId slotOf[platform::MAX_WAITED_SOCKETS] = {};
    std::size_t count = 0;

    void add(platform::Socket socket, SlotId slot) {
        entries[count].socket = socket;
        entries[count].readable = false;
        slotOf[count] = slot;
        ++count;
    }
};

}  // namespace

std::variant<Server, StartFailure> Server::create(int port, const platform::StopChannel& stop) {
    std::variant<Listener, StartFailure> opened = Listener::open(port, stop);
    if (const StartFailure* failure = std::get_if<StartFailure>(&opened)) {
        // The listener's failure is logged; the server's forced end follows.
        if (*failure == StartFailure::Fatal) writeLog(FORCED_EXIT, 0);
        return *failure;
    }
    Server server(std::move(std::get<Listener>(opened)), OwnerCheck::start());
    // Read once, at start: editing the list takes a restart.
    loadAllowedOrigins(server.requestContext);
    return std::variant<Server, StartFailure>(std::move(server));
}

Server::Server(Listener listener, OwnerCheck owners) : listener(std::move(listener)), owners(owners) {}

ServerEnd Server::run(const platform::StopChannel& stop) {
    const ServerEnd end = loop(stop);
    clients.closeAll();
    listener.close();  // after a fault esci has closed it already
    return end;
}

ServerEnd Server::esci() {
    listener.close();
    writeLog(FORCED_EXIT, 0);
    return ServerEnd::Fatal;
}

long Server::waitLimit(std::int64_t now, std::int64_t sweepMark) const {
    std::optional<std::int64_t> until = clients.nextDeadline(sweepMark);
    if (listenerPausedUntil && (!until || *listenerPausedUntil < *until)) until = listenerPausedUntil;
    if (!until) return LOOP_WAIT_MS;
    const std::int64_t left = *until - now;
    if (left <= 0) return 0;
    return left < LOOP_WAIT_MS ? static_cast<long>(left) : LOOP_WAIT_MS;
}

ServerEnd Server::loop(const platform::StopChannel& stop) {
    // Every limit is on the monotonic clock: a calendar set back or forward
    // must neither keep silent clients nor close those just connected.
    std::int64_t sweepMark = platform::monotonicMilliseconds();

    for (;;) {
        // A stop is taken between requests: the one in hand has been answered.
        if (stop.requested()) return ServerEnd::StopRequest;

        const std::int64_t before = platform::monotonicMilliseconds();
        WaitList waiting;
        // The listener stays out while accepts pause for want of descriptors.
        const bool listenerRests = listenerPausedUntil && *listenerPausedUntil > before;
        if (!listenerRests) {
            listenerPausedUntil.reset();
            waiting.add(listener.socket(), LISTENER_ENTRY);
        }
        for (SlotId id = 0; id < MAX_CLIENTS; ++id) {
            if (clients.occupied(id)) waiting.add(clients.socket(id), id);
        }
        if (stop.wakeup() != platform::NO_SOCKET) waiting.add(stop.wakeup(), WAKEUP_ENTRY);

        // Until the next limit falls due, not a tick: an idle server sleeps.
        const platform::WaitResult wait =
            platform::waitReadable(waiting.entries, waiting.count, waitLimit(before, sweepMark));
        // A signal is no reason to stop serving: wait again.
        const bool failed = wait.status == platform::WaitStatus::Failed;
        if (failed && wait.error.kind == platform::ErrorKind::Interrupted) continue;
        if (failed) {
            writeLog(WAIT_FAILED, 1);
            writeLog(wait.error.text, 2);
            return esci();
        }
        if (stop.requested()) return ServerEnd::StopRequest;

        if (waiting.count > 0 && waiting.slotOf[0] == LISTENER_ENTRY && waiting.entries[0].readable)
            acceptClient(platform::monotonicMilliseconds());

        const std::int64_t now = platform::monotonicMilliseconds();
        const bool sweep = now - sweepMark > SWEEP_INTERVAL_MS;
        if (sweep) sweepMark = now;

        for (std::size_t i = 0; i < waiting.count; ++i) {
            const SlotId id = waiting.slotOf[i];
            if (id < 0 || !waiting.entries[i].readable) continue;
            // A client the accept above closed to make room, whose slot a
            // newcomer may hold now (it was not waited on).
            if (clients.socket(id) != waiting.entries[i].socket) continue;
            // After the quit word or a fault no other client is served.
            if (const std::optional<ServerEnd> end = serveClient(id)) return *end;
            if (stop.requested()) return ServerEnd::StopRequest;
        }
        for (const SlotId id :
             clients.expired(now, sweep ? std::optional<std::int64_t>(sweepMark) : std::nullopt)) {
            writeLogf(2, DISCONNECT_FORCED_FORMAT, clients.peerAddress(id), clients.peerPort(id));
            clients.close(id);
        }
    }
}

void Server::acceptClient(std::int64_t now) {
    const platform::Accepted accepted = listener.accept();
    if (accepted.status != platform::IoStatus::Ok) {
        writeLogf(0, ACCEPT_FAILED_FORMAT, accepted.error.text.c_str(),
                  accepted.error.number);
        // The pending connection stays pending and the listener readable:
        // rest it a little instead of failing again at full speed.
        if (accepted.error.kind == platform::ErrorKind::NoDescriptors)
            listenerPausedUntil = platform::monotonicMilliseconds() + ACCEPT_PAUSE_MS;
        return;
    }

    // The connection's one owner from here on: whatever path returns closes it.
    platform::OwnedSocket client(accepted.socket);
    const std::string address = dottedAddress(accepted.peer.address);
    const std::string peerText = address + ":" + std::to_string(accepted.peer.port);
    // Before anything is read and before it may take anyone's place.
    if (owners.judge(client.get(), peerText, listener.address()) == OwnerCheck::Verdict::Refuse) {
        refuseForeignClient(client);
        return;
    }
    std::optional<SlotId> slot = clients.admit(client, address.c_str(), accepted.peer.port, now);
    if (!slot) {
        // A full table must not lock pages out: the client connected
        // longest gives its slot to the newcomer. Every request that is
        // whole is answered and closed in the pass that completes it, so
        // each client that stays is waiting for one.
        if (const std::optional<SlotId> oldest = clients.oldest()) {
            writeLogf(2, DISCONNECT_FORCED_FORMAT, clients.peerAddress(*oldest),
                      clients.peerPort(*oldest));
            clients.close(*oldest);
        }
        slot = clients.admit(client, address.c_str(), accepted.peer.port, now);
    }
    if (!slot) {
        // Closed as it goes.
        writeLogf(1, NOT_ACCEPTED_FORMAT, peerText.c_str(),
                  clients.count(), MAX_CLIENTS);
        return;
    }
    writeLogf(0, CONNECTED_FORMAT, peerText.c_str());
}

std::optional<ServerEnd> Server::serveClient(SlotId id) {
    const RequestReader& reader = clients.reader(id);
    switch (readClientData(id)) {
        case ReadOutcome::Nothing:
            if (reader.receivedBytes() > 0) return std::nullopt;  // still waiting for the rest
            [[fallthrough]];                                      // readable, yet nothing to read
        case ReadOutcome::Failed:
            writeLogf(2, READ_FAILED_FORMAT, clients.peerAddress(id), clients.peerPort(id));
            clients.close(id);
            return std::nullopt;
        case ReadOutcome::Closed:
            // A request that was on its way is complete once the client closes.
            if (reader.receivedBytes() > 0) {
                clients.finish(id);
                break;
            }
            writeLogf(2, CLIENT_CLOSED_FORMAT, clients.peerAddress(id), clients.peerPort(id));
            clients.close(id);
            return std::nullopt;
        case ReadOutcome::Data:
            // TCP may split a request anywhere: the reader says when it is whole.
            if (reader.verdict() == ReadVerdict::Incomplete) return std::nullopt;
            break;
    }
    return handleAndClose(id);
}

std::optional<ServerEnd> Server::handleAndClose(SlotId id) {
    HandledRequest handled;
    if (clients.reader(id).verdict() == ReadVerdict::TooLong) {
        // Nothing more is read from this client: it is answered with the
        // rejection and closed.
        writeLogf(1, "xxx: request from %s:%d too long (%lu bytes or more):", clients.peerAddress(id),
                  clients.peerPort(id), static_cast<unsigned long>(MAX_REQUEST_BYTES));
        writeLog(escapeForLog(clients.reader(id).text()), 1);
        handled = HandledRequest{RequestAction::Answer, rejectionResponse()};
    } else {
        handled = handleRequest(clients.request(id), requestContext);
    }

    if (handled.action != RequestAction::NoAnswer) {
        const std::string text = handled.answer.serialize();
        // One send; a client that does not take the whole answer at once has
        // gone or is not reading.
        platform::sendBytes(clients.socket(id), text.data(), text.size());
        writeLog(ANSWER_PREFIX + escapeForLog(handled.answer.body) + "\n", 0);
    }
    if (handled.action == RequestAction::Quit) {
        // The answer went out first, so the stopping process learns that we
        // heard it. The server ends now: nothing more is logged.
        clients.close(id);
        return ServerEnd::QuitWord;
    }
    writeLogf(2, DISCONNECTED_FORMAT, clients.peerAddress(id), clients.peerPort(id));
    clients.close(id);
    return std::nullopt;
}

Server::ReadOutcome Server::readClientData(SlotId id) {
    char buffer[READ_CHUNK_BYTES];
    bool gotData = false;
    while (clients.reader(id).verdict() != ReadVerdict::TooLong) {
        const platform::IoResult read = platform::receiveBytes(clients.socket(id), buffer, sizeof buffer);
        if (read.status == platform::IoStatus::Failed) return ReadOutcome::Failed;
        if (read.status == platform::IoStatus::Closed) return ReadOutcome::Closed;
        if (read.status == platform::IoStatus::WouldBlock) break;

        clients.feed(id, buffer, read.count);
        gotData = true;
        if (read.count != sizeof buffer) break;
    }
    return gotData ? ReadOutcome::Data : ReadOutcome::Nothing;
}
