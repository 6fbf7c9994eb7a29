// The listening socket on 127.0.0.1.
#include "server/listener.h"


#include "log/fixed_lines.h"
#include "log/log.h"
#include "protocol/socket_library.h"

namespace {

constexpr int BIND_ATTEMPTS = 4;
constexpr long BIND_RETRY_PAUSE_MS = 15000;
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
    const platform::OwnedSocket probe(platform::openTcpSocket(error));
    if (!probe.isOpen()) return false;
    const bool connected = platform::connectTo(probe.get(), address, HOLDER_CHECK_TIMEOUT_MS, error);
    return !connected && error.kind == platform::ErrorKind::Refused;
}

}  // namespace

std::variant<Listener, StartFailure> Listener::open(int port, const platform::StopChannel& stop) {
    if (!startSocketLibraryVersion20()) return StartFailure::Fatal;

    platform::SystemError error;
    const platform::Socket s = platform::openTcpSocket(error);
    if (s == platform::NO_SOCKET) {
        writeLog(LISTENER_SOCKET_FAILED, 1);
        return StartFailure::Fatal;
    }
    // From here on the socket is the listener's: whatever fails closes it.
    Listener listener(platform::OwnedSocket(s), platform::Ipv4Endpoint{platform::LOOPBACK_ADDRESS,
                                                                        static_cast<std::uint16_t>(port & 0xFFFF)});
    auto fail = [](const char* line, int level) {
        writeLog(line, level);
        return StartFailure::Fatal;
    };
    if (!platform::setNonBlocking(s, error)) return fail(LISTENER_NON_BLOCKING_FAILED, 1);
    if (!platform::claimPort(s, error)) return fail(LISTENER_OPTION_FAILED, 1);

    // A previous instance may still be letting go of the port: try a few
    // times before giving up, unless the process is asked to stop meanwhile.
    bool bound = false;
    for (int attempt = 0; attempt < BIND_ATTEMPTS; ++attempt) {
        if (platform::bindSocket(s, listener.local, error)) {
            bound = true;
            break;
        }
        writeLogf(1, BIND_FAILED_FORMAT, port, error.text.c_str());
        if (portReservedBySystem(error, listener.local)) {
            writeLogf(1,
                      "xxx: port %d is reserved by the system (an excluded port range), not held by a "
                      "program; the ranges: netsh interface ipv4 show excludedportrange protocol=tcp",
                      port);
            break;
        }
        if (stop.waitFor(BIND_RETRY_PAUSE_MS)) return StartFailure::StopRequest;
    }
    if (!bound) return fail(BIND_GIVEN_UP, 0);
    if (!platform::listenOn(s, LISTEN_BACKLOG, error)) return fail(LISTEN_FAILED, 1);

    writeLogf(1, LISTENING_FORMAT, port);
    return listener;
}
