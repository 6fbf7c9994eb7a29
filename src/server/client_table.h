// The server's fixed table of client connections. It owns each connection:
// its socket, its peer, when and in which order it was accepted, and its
// request as it arrives. Callers name a connection by its slot id; no slot
// leaves the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/socket.h"
#include "protocol/request_reader.h"

constexpr int MAX_CLIENTS = 63;

// Limits on how long a connection may stay (monotonic milliseconds).
constexpr std::int64_t INCOMPLETE_LIMIT_MS = 3000;  // an incomplete request older than this is closed
constexpr std::int64_t SWEEP_INTERVAL_MS = 20000;   // a sweep comes after more than this
constexpr std::int64_t IDLE_LIMIT_MS = 3000;        // a silent client older than this at a sweep is closed

// A slot of the table, 0 to MAX_CLIENTS - 1.
using SlotId = int;

class ClientTable {
public:
    // Takes the lowest free slot for a connection accepted at nowMs (on the
    // monotonic clock), and the socket with it; empty when every slot is
    // taken, and the socket stays the caller's. peerAddress is the dotted
    // address, cut to 19 characters.
    std::optional<SlotId> admit(platform::OwnedSocket& socket, const char* peerAddress, int peerPort,
                                std::int64_t nowMs);
    // The client accepted first of those connected: the one that gives way
    // when a newcomer finds the table full. Empty when nobody is connected.
    std::optional<SlotId> oldest() const;

    // Closes the client's socket and frees its slot. A free slot stays free:
    // the count never goes below zero.
    void close(SlotId id);
    // Closes every client, in slot order.
    void closeAll();

    // What a client has sent so far. feed adds what a read brought; finish
    // says the client has closed, so what arrived is all there is.
    void feed(SlotId id, const char* data, std::size_t length);
    void finish(SlotId id);
    const RequestReader& reader(SlotId id) const { return slots[id].reader; }
    // The request parsed, once the reader has found it whole.
    const ReceivedRequest& request(SlotId id) { return slots[id].reader.request(); }

    bool occupied(SlotId id) const { return slots[id].socket.isOpen(); }
    platform::Socket socket(SlotId id) const { return slots[id].socket.get(); }
    const char* peerAddress(SlotId id) const { return slots[id].peerAddress; }
    int peerPort(SlotId id) const { return slots[id].peerPort; }
    int count() const { return occupiedSlots; }

    // The slots past a limit at nowMs, in slot order: a request incomplete
    // for more than INCOMPLETE_LIMIT_MS, and, when this is a sweep at
    // sweepMark, a client silent since more than IDLE_LIMIT_MS before it.
    std::vector<SlotId> expired(std::int64_t nowMs, std::optional<std::int64_t> sweepMark) const;
    // The earliest moment something in the table falls due, given the last
    // sweep's mark: an incomplete request's limit, or the next sweep while a
    // silent client is connected. Empty when nothing can fall due, so the
    // server's wait needs no limit on the table's account.
    std::optional<std::int64_t> nextDeadline(std::int64_t sweepMark) const;

private:
    struct Slot {
        platform::OwnedSocket socket;  // none: the slot is free
        char peerAddress[20] = {};                      // dotted, for the log
        int peerPort = 0;
        std::uint64_t acceptOrder = 0;  // which admission of the table took it
        std::int64_t acceptedAtMs = 0;
        RequestReader reader;
    };
    Slot slots[MAX_CLIENTS];
    int occupiedSlots = 0;
    std::uint64_t admissions = 0;
};
