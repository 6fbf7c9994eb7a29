// The local HTTP server: its client table, listener and connection loop. It
// serves until the quit word or a fault ends it, and says which; ending the
// process is the server thread's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket.h"
#include "protocol/launcher_address.h"
#include "protocol/request_handler.h"
#include "protocol/request_reader.h"

class HTTPResponse;

constexpr int MAX_CLIENTS = 63;  // with the listener, 64 sockets to wait on

// One connection of the client table.
struct ClientSlot {
    platform::Socket socket = platform::NO_SOCKET;  // NO_SOCKET: the slot is free
    char peerAddress[20] = {};                      // dotted, for the log
    int peerPort = 0;
    std::uint64_t acceptOrder = 0;  // which accept of the process took it
    std::int64_t acceptedAtMs = 0;  // monotonic milliseconds
    RequestReader reader;           // its request as it arrives
};

// How the server stopped serving.
enum class ServerEnd {
    QuitWord,  // the quit word was answered
    Fatal,     // a fault the server cannot serve on; esci has logged it
};

class HttpServer {
public:
    HttpServer() = default;
    virtual ~HttpServer() = default;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Client table. addClient takes the lowest free slot, or gives null when
    // all are taken. removeClient frees a slot whose socket the caller has
    // closed; releasing more clients than were taken ends the server.
    ClientSlot* addClient(platform::Socket socket, const char* peerAddress, int peerPort);
    std::optional<ServerEnd> removeClient(ClientSlot* slot);
    // Closes every client's socket and frees its slot.
    void closeAllClients();
    int clientCount() const { return occupiedSlots; }

    // The listener on 127.0.0.1:port. Empty when it listens; otherwise the
    // server has ended (Fatal) and the log says why.
    std::optional<ServerEnd> open(int port);

    // The check that a connection comes from a program of the launcher's
    // own user: opened once, before the loop (logs why when it is off).
    void startOwnerCheck();
    // Reads the owner's list of allowed page origins, once, before the loop.
    void loadAllowedOrigins();

    // After a successful open: accepts, reads, handles, answers and closes
    // until the quit word or a fault ends the server, then closes every
    // socket it holds and says which ended it.
    ServerEnd run();

private:
    // What an operation that can end the server gives back: empty while
    // serving goes on.
    using Outcome = std::optional<ServerEnd>;

    platform::Socket createListenSocket(int port, platform::Ipv4Endpoint& address);
    // Closes the listener once; nothing when it is closed or never opened.
    void closeListener();
    // The end of the server after a fault: closes the listener and logs the
    // forced exit. The process ends once the Fatal it gives has reached the
    // server thread.
    [[nodiscard]] ServerEnd esci();

    ServerEnd connectionLoop();
    Outcome acceptClient();
    // Whether the peer of a new connection may be served; a refused one has
    // had its 403 and is closed. Reads nothing from the connection.
    bool admitOwnerOf(const platform::Accepted& accepted, const std::string& peerText);
    // Logs, once per process, why connections are served unchecked.
    void noteOwnerCheckOff(const std::string& reason);
    // Closes the client connected longest, to give its slot to a newcomer.
    Outcome evictLongestWaitingClient();
    // Reads what the client sent and feeds it to the slot's reader.
    enum class ReadOutcome { Data, Closed, Failed, Nothing };
    ReadOutcome readClientData(ClientSlot& slot);
    // The one step for a readable client: read, then handle or reject,
    // answer and close once the request is whole.
    Outcome serveClient(ClientSlot& slot);
    Outcome handleAndClose(ClientSlot& slot);
    // Closes a client whose request is still incomplete past its limit, or
    // that has stayed silent past the sweep's.
    Outcome closeIfOverdue(ClientSlot& slot, bool readable, bool sweep, std::int64_t now,
                           std::int64_t sweepMark);
    // Sends the answer in one go and logs its body.
    void answer(const ClientSlot& slot, const HTTPResponse& response);
    // Closes the client's socket and frees its slot.
    Outcome closeClient(ClientSlot& slot);
    // The one place a slot becomes free: no socket, an empty reader.
    static void freeSlot(ClientSlot& slot);

    ClientSlot clients[MAX_CLIENTS];
    int occupiedSlots = 0;
    std::uint64_t accepts = 0;  // connections taken so far

    platform::Socket listenSocket = platform::NO_SOCKET;
    platform::Ipv4Endpoint listenAddress;
    // Until then the listener stays out of the wait (monotonic
    // milliseconds): the process had no descriptor left for a new client.
    std::optional<std::int64_t> listenerPausedUntil;

    // Off where the system offers no lookup: every local user is served.
    bool ownerCheckOn = true;
    bool ownerCheckOffLogged = false;

    // What request handling keeps between requests: the start rate limit
    // and the allowed origins.
    RequestContext requests;
};

// Timing and sizes of the connection loop.
constexpr long LOOP_WAIT_MS = 1200L * 1000;         // longest single wait
constexpr long INCOMPLETE_CHECK_MS = 1000;          // wait while a request is incomplete
constexpr std::int64_t INCOMPLETE_LIMIT_MS = 3000;  // an incomplete request older than this is closed
constexpr long ACCEPT_PAUSE_MS = 100;               // listener rest when descriptors run out
constexpr std::int64_t SWEEP_INTERVAL_MS = 20000;   // a sweep pass comes after more than this
constexpr std::int64_t IDLE_LIMIT_MS = 3000;        // a silent client older than this is swept
constexpr std::size_t READ_CHUNK_BYTES = 2048;
