// The local HTTP server: a listener, a table of clients, the owner check and
// what request handling keeps, and the loop that serves them on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "platform/stop_channel.h"
#include "protocol/request_handler.h"
#include "server/client_table.h"
#include "server/listener.h"
#include "server/owner_check.h"
#include "server/start_failure.h"

// How the server stopped serving.
enum class ServerEnd {
    QuitWord,     // the quit word was answered
    StopRequest,  // a stop was asked for; the request in hand was finished
    Fatal,        // a fault the server cannot serve on; the log says which
};

// Timing and sizes of the loop.
constexpr long LOOP_WAIT_MS = 1200L * 1000;  // longest single wait
constexpr long ACCEPT_PAUSE_MS = 100;        // listener rest when descriptors run out
constexpr std::size_t READ_CHUNK_BYTES = 2048;

class Server {
public:
    // Opens the listener on 127.0.0.1:port (a stop asked for on stop ends
    // its bind retries), starts the owner check and reads the allowed
    // origins. A Fatal failure has been logged with the forced end's line.
    static std::variant<Server, StartFailure> create(int port, const platform::StopChannel& stop);

    // Accepts, reads, handles, answers and closes until the quit word, a
    // request on stop or a fault ends it. A stop is taken between two
    // requests: the one in hand is answered first. Then closes every socket
    // it holds and says what ended it.
    ServerEnd run(const platform::StopChannel& stop);

private:
    Server(Listener listener, OwnerCheck owners);

    ServerEnd loop(const platform::StopChannel& stop);
    // The end of the server after a fault: closes the listener and logs the
    // forced end.
    ServerEnd esci();
    void acceptClient(std::int64_t now);
    // Read, then handle or reject, answer and close once the request is
    // whole. QuitWord once the quit word has been answered.
    std::optional<ServerEnd> serveClient(SlotId id);
    std::optional<ServerEnd> handleAndClose(SlotId id);
    // Reads what the client sent into its request.
    enum class ReadOutcome { Data, Closed, Failed, Nothing };
    ReadOutcome readClientData(SlotId id);
    // How long the next wait may last, from now: until the table's next
    // deadline or the end of the listener's rest, at most LOOP_WAIT_MS.
    long waitLimit(std::int64_t now, std::int64_t sweepMark) const;

    Listener listener;
    OwnerCheck owners;
    ClientTable clients;
    // What request handling keeps between requests: the start rate limit
    // and the allowed origins.
    RequestContext requestContext;
    // Until then the listener stays out of the wait (monotonic
    // milliseconds): the process had no descriptor left for a new client.
    std::optional<std::int64_t> listenerPausedUntil;
};
