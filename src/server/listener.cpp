// The listening socket on 127.0.0.1 and the forced end of the server.
#include "log/log.h"
#include "platform/clock.h"
#include "server/http_server.h"
#include "server/socket_library.h"

namespace {

constexpr int BIND_ATTEMPTS = 4;
constexpr unsigned BIND_RETRY_PAUSE_MS = 15000;
// Room for a burst of pages: connections beyond the queue are dropped by
// the system, and their clients try again only after its retransmission
// delay (hundreds of ms). Twenty pages at once must all fit.
constexpr int LISTEN_BACKLOG = 511;
// How long the check for a listener on the refused port may take.
constexpr int HOLDER_CHECK_TIMEOUT_MS = 1000;

// A bind refused as access denied has two causes on Windows: another program
// holds the port exclusively, or the system keeps the port for itself (a
// range that Hyper-V, WSL or Docker exclude). Only the first listens: when a
// connection to the port is refused, nobody holds it, and waiting for the
// port to come free cannot help.
bool portReservedBySystem(const platform::SystemError& bindError, const platform::Ipv4Endpoint& address) {
    if (bindError.kind != platform::ErrorKind::AccessDenied) return false;
    platform::SystemError error;
    const platform::Socket probe = platform::openTcpSocket(error);
    if (probe == platform::NO_SOCKET) return false;
    const bool connected = platform::connectTo(probe, address, HOLDER_CHECK_TIMEOUT_MS, error);
    platform::closeSocket(probe);
    return !connected && error.kind == platform::ErrorKind::Refused;
}

}  // namespace

std::optional<ServerEnd> HttpServer::open(int port) {
    listenSocket = createListenSocket(port, listenAddress);
    if (listenSocket == platform::NO_SOCKET) return esci();
    return std::nullopt;
}

platform::Socket HttpServer::createListenSocket(int port, platform::Ipv4Endpoint& address) {
    if (!startSocketLibraryVersion20()) return platform::NO_SOCKET;

    platform::SystemError error;
    const platform::Socket s = platform::openTcpSocket(error);
    if (s == platform::NO_SOCKET) {
        writeLog("xxx: socket error. STOP", 1);
        return platform::NO_SOCKET;
    }
    // Each failure below logs its line; the socket is closed, and the
    // server ends through esci.
    auto fail = [s](const char* line, int level) {
        writeLog(line, level);
        platform::closeSocket(s);
        return platform::NO_SOCKET;
    };
    if (!platform::setNonBlocking(s)) return fail("xxx: setting non-blocking socket error. STOP", 1);
    if (!platform::claimPort(s)) return fail("xxx: socket option error. STOP", 1);

    address = platform::Ipv4Endpoint{};
    address.address = platform::LOOPBACK_ADDRESS;
    address.port = static_cast<std::uint16_t>(port & 0xFFFF);

    // A previous instance may still be letting go of the port: try a few
    // times before giving up.
    bool bound = false;
    for (int attempt = 0; attempt < BIND_ATTEMPTS; ++attempt) {
        if (platform::bindSocket(s, address, error)) {
            bound = true;
            break;
        }
        writeLogf(1, "xxx: bind error (port %d already opened?) - %s", port, error.text.c_str());
        if (portReservedBySystem(error, address)) {
            writeLogf(1,
                      "xxx: port %d is reserved by the system (an excluded port range), not held by a "
                      "program; the ranges: netsh interface ipv4 show excludedportrange protocol=tcp",
                      port);
            break;
        }
        platform::sleepMilliseconds(BIND_RETRY_PAUSE_MS);
    }
    if (!bound) return fail("xxx: error on bind. STOP", 0);
    if (!platform::listenOn(s, LISTEN_BACKLOG)) return fail("xxx: listen error. STOP", 1);

    writeLogf(1, "Server listening on port: %d\n", port);
    return s;
}

void HttpServer::closeListener() {
    // While the listener is being created it is not recorded yet: its
    // failures close their own socket.
    if (listenSocket == platform::NO_SOCKET) return;
    platform::closeSocket(listenSocket);
    listenSocket = platform::NO_SOCKET;
}

ServerEnd HttpServer::esci() {
    closeListener();
    writeLog("<<<< Uscita forzata [esci()] >>>>", 0);
    return ServerEnd::Fatal;
}
