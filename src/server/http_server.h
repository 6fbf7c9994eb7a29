// The local HTTP server: its client table, listener and connection loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/socket.h"
#include "protocol/launcher_address.h"
#include "protocol/request_handler.h"
#include "protocol/request_reader.h"

class HTTPResponse;

constexpr int MAX_CLIENTS = 63;  // with the listener, 64 sockets to wait on

struct ClientSlot {
    int index = 0;
    platform::Socket socket = platform::NO_SOCKET;  // negative: the slot is free
    std::int64_t acceptedAtMs = 0;                  // monotonic milliseconds
    char peerAddress[20] = {};
    int peerPort = 0;
    int keepOpen = 0;
    int spare = 0;

    // The connection's request as it arrives, in pieces or whole.
    RequestReader reader;
    bool readable = false;          // found readable by this pass's wait
    std::uint64_t acceptOrder = 0;  // which accept of the process took it
};

class HttpServer {
public:
    HttpServer(const char* name, const char* version, const char* date);
    virtual ~HttpServer() = default;

    // Client table.
    ClientSlot* addClient(platform::Socket socket, const char* peerAddress, int peerPort, int keepOpen);
    void removeClient(ClientSlot* slot);
    void closeAllClients();

    // Listener and forced exit.
    platform::Socket open(int port);
    platform::Socket createListenSocket(platform::Ipv4Endpoint& address);
    [[noreturn]] void esci();

    // The check that a connection comes from a program of the launcher's
    // own user: opened once, before the loop (logs why when it is off).
    void startOwnerCheck();

    // Connection loop: accept, read, handle, answer, close.
    void run();
    void connectionLoop();

    ClientSlot clients[MAX_CLIENTS];
    int clientCount = 0;
    int port = 0;
    platform::Socket listenSocket = platform::NO_SOCKET;
    std::string name;
    std::string version;
    std::string date;
    int stopRequested = 0;
    platform::Ipv4Endpoint listenAddress;
    RequestContext requests;

private:
    void acceptClient();
    // Whether the peer of a new connection may be served; a refused one has
    // had its 403 and is closed. Reads nothing from the connection.
    bool admitOwnerOf(const platform::Accepted& accepted, const std::string& peerText);
    // Logs, once per process, why connections are served unchecked.
    void noteOwnerCheckOff(const std::string& reason);
    // With every slot taken, closes the client connected longest that has
    // not sent a whole request; false when there is none.
    bool evictWaitingClient();
    // Reads what the client sent and feeds it to the slot's reader.
    enum class ReadOutcome { Data, Closed, Failed, Nothing };
    ReadOutcome readClientData(ClientSlot& slot);
    // The one step for a readable client: read, then handle or reject,
    // answer and close once the request is whole.
    void serveClient(ClientSlot& slot);
    void handleAndClose(ClientSlot& slot);
    // Sends the answer in one go and logs its body.
    void answer(const ClientSlot& slot, const HTTPResponse& response);
    // Closes the client's socket and frees its slot.
    void closeClient(ClientSlot& slot);

    // Off where the system offers no lookup: everyone is served, as before
    // the check existed.
    bool ownerCheckOn = true;
    bool ownerCheckOffLogged = false;

    std::uint64_t accepts = 0;  // connections taken so far
    // Until then the listener stays out of the wait (monotonic
    // milliseconds): the process has no descriptor left for a new client.
    std::int64_t listenerPausedUntil = 0;
};

// Timing and sizes of the connection loop.
constexpr long LOOP_WAIT_MS = 1200L * 1000;         // longest single wait
constexpr long INCOMPLETE_CHECK_MS = 1000;          // wait while a request is incomplete
constexpr std::int64_t INCOMPLETE_LIMIT_MS = 3000;  // an incomplete request older than this is closed
constexpr long ACCEPT_PAUSE_MS = 100;               // listener rest when descriptors run out
constexpr std::int64_t SWEEP_INTERVAL_MS = 20000;   // a sweep pass comes after more than this
constexpr std::int64_t IDLE_LIMIT_MS = 3000;        // a silent client older than this is swept
constexpr std::size_t READ_CHUNK_BYTES = 2048;
