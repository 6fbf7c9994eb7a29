// The server's fixed table of client connections.
#include "server/client_table.h"

#include <cstring>
#include <utility>

std::optional<SlotId> ClientTable::admit(platform::OwnedSocket& socket, const char* peerAddress, int peerPort,
                                         std::int64_t nowMs) {
    for (SlotId id = 0; id < MAX_CLIENTS; ++id) {
        Slot& slot = slots[id];
        if (slot.socket.isOpen()) continue;
        slot.socket = std::move(socket);
        // A dotted IPv4 address has at most 15 characters; anything longer is
        // cut so the buffer always ends in a NUL.
        std::strncpy(slot.peerAddress, peerAddress ? peerAddress : "", sizeof slot.peerAddress - 1);
        slot.peerAddress[sizeof slot.peerAddress - 1] = '\0';
        slot.peerPort = peerPort;
        slot.acceptOrder = ++admissions;
        slot.acceptedAtMs = nowMs;
        ++occupiedSlots;
        return id;
    }
    return std::nullopt;
}

std::optional<SlotId> ClientTable::oldest() const {
    // The order of the admissions, not their times: a page that came after
    // a burst within the same clock tick must not lose a tie to it.
    std::optional<SlotId> found;
    for (SlotId id = 0; id < MAX_CLIENTS; ++id) {
        if (!occupied(id)) continue;
        if (!found || slots[id].acceptOrder < slots[*found].acceptOrder) found = id;
    }
    return found;
}

void ClientTable::close(SlotId id) {
    Slot& slot = slots[id];
    if (!slot.socket.isOpen()) return;
    slot.socket.close();
    // A free slot does not hold on to a long request's memory, and the next
    // connection starts from an empty reader.
    slot.reader.restart();
    --occupiedSlots;
}

void ClientTable::closeAll() {
    for (SlotId id = 0; id < MAX_CLIENTS; ++id) close(id);
}

void ClientTable::feed(SlotId id, const char* data, std::size_t length) {
    slots[id].reader.feed(data, length);
}

void ClientTable::finish(SlotId id) {
    slots[id].reader.finish();
}

std::vector<SlotId> ClientTable::expired(std::int64_t nowMs, std::optional<std::int64_t> sweepMark) const {
    std::vector<SlotId> due;
    for (SlotId id = 0; id < MAX_CLIENTS; ++id) {
        const Slot& slot = slots[id];
        if (!slot.socket.isOpen()) continue;
        // A request still incomplete after its limit is closed, also when it
        // keeps trickling in; a silent client waits for the sweep.
        const bool overdue = slot.reader.receivedBytes() > 0
                                 ? nowMs - slot.acceptedAtMs > INCOMPLETE_LIMIT_MS
                                 : sweepMark && *sweepMark - slot.acceptedAtMs > IDLE_LIMIT_MS;
        if (overdue) due.push_back(id);
    }
    return due;
}

std::optional<std::int64_t> ClientTable::nextDeadline(std::int64_t sweepMark) const {
    std::optional<std::int64_t> next;
    auto consider = [&next](std::int64_t when) {
        if (!next || when < *next) next = when;
    };
    for (const Slot& slot : slots) {
        if (!slot.socket.isOpen()) continue;
        // The first moment each limit is exceeded: limits count whole
        // milliseconds past the bound.
        if (slot.reader.receivedBytes() > 0)
            consider(slot.acceptedAtMs + INCOMPLETE_LIMIT_MS + 1);
        else
            consider(sweepMark + SWEEP_INTERVAL_MS + 1);
    }
    return next;
}
