#include "app/control_client.h"

#include <cstring>
#include <string>

#include "log/fixed_lines.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "protocol/http_response.h"
#include "protocol/launcher_address.h"
#include "protocol/socket_library.h"

namespace {

enum class Reply { Arrived, OtherUsers, Foreign, Failed };

// Whether what has arrived so far may still turn out to be status.
bool mayBecome(const std::string& reply, const std::string& status) {
    return reply.compare(0, status.size(), status, 0, reply.size()) == 0;
}

bool startsWith(const std::string& reply, const std::string& status) {
    return reply.size() >= status.size() && reply.compare(0, status.size(), status) == 0;
}

// Reads until the reply can be told apart, or the time is up. The launcher
// of another user answers with its 403 and nothing more. With
// LauncherRejection only our launcher's own 400 counts as one; with Any,
// any reply or an orderly close does.
Reply awaitReply(platform::Socket s, ExpectedReply expected) {
    const std::string refusal = FORBIDDEN_HEADER;
    const std::string rejection = BAD_REQUEST_HEADER;
    const bool anyCounts = expected == ExpectedReply::Any;
    // A listener that takes the connection and never answers must not hold
    // the caller: a receive that times out counts as a failed receive.
    const std::int64_t deadline = platform::monotonicMilliseconds() + CONTROL_CLIENT_TIMEOUT_MS;
    std::string reply;
    char buffer[2048];
    for (;;) {
        if (startsWith(reply, refusal)) return Reply::OtherUsers;
        const bool mayBeRefusal = mayBecome(reply, refusal);
        if (anyCounts && !reply.empty() && !mayBeRefusal) return Reply::Arrived;
        if (!anyCounts) {
            if (startsWith(reply, rejection)) return Reply::Arrived;
            if (!mayBeRefusal && !mayBecome(reply, rejection)) return Reply::Foreign;
        }
        // Once something has arrived, a stop command has been heard.
        const Reply cutShort = anyCounts && !reply.empty() ? Reply::Arrived : Reply::Failed;
        const std::int64_t left = deadline - platform::monotonicMilliseconds();
        if (left <= 0) return cutShort;
        // If the bound cannot be set the receive still runs, as it would
        // without one.
        platform::SystemError ignored;
        platform::setReceiveTimeout(s, static_cast<int>(left), ignored);
        const platform::IoResult read = platform::receiveBytes(s, buffer, sizeof buffer);
        if (read.status == platform::IoStatus::Failed || read.status == platform::IoStatus::WouldBlock)
            return cutShort;
        if (read.status == platform::IoStatus::Closed) return anyCounts ? Reply::Arrived : Reply::Foreign;
        reply.append(buffer, read.count);
    }
}

}  // namespace

ControlResult sendControlMessage(const char* text, ExpectedReply expected) {
    if (!startSocketLibraryVersion20()) return ControlResult::NoSocket;

    platform::Ipv4Endpoint peer;
    peer.address = platform::LOOPBACK_ADDRESS;
    peer.port = static_cast<std::uint16_t>(LAUNCHER_PORT);

    platform::SystemError error;
    // Closed on every way out: here once the reply is in, else as it goes.
    platform::OwnedSocket s(platform::openTcpSocket(error));
    if (!s.isOpen()) {
        writeLog(CLIENT_SOCKET_FAILED, 0);
        return ControlResult::NoSocket;
    }

    if (!platform::connectTo(s.get(), peer, CONTROL_CLIENT_TIMEOUT_MS, error)) {
        writeLog(CLIENT_CONNECT_FAILED, 0);
        return ControlResult::NoAnswer;
    }

    if (platform::sendBytes(s.get(), text, std::strlen(text)).status != platform::IoStatus::Ok) {
        writeLog(CLIENT_SEND_FAILED, 0);
        return ControlResult::NoAnswer;
    }

    const Reply reply = awaitReply(s.get(), expected);
    s.close();
    if (reply == Reply::OtherUsers) {
        // Neither a stop nor a start can follow: the port stays theirs.
        writeLog("port 5560 is held by the launcher of another user", 0);
        return ControlResult::HeldByOtherUser;
    }
    if (reply == Reply::Failed) {
        writeLog(CLIENT_RECEIVE_FAILED, 0);
        return ControlResult::NoAnswer;
    }
    if (reply == Reply::Foreign) {
        // Another program holds the port: this process goes on to bind it,
        // fails, and says so, instead of ending as if a launcher served.
        writeLog(std::string(CLIENT_RECEIVE_FAILED) + ": the answer is not a launcher's", 0);
        return ControlResult::NoAnswer;
    }
    return ControlResult::Answered;
}

int exitCodeOf(ControlResult result) {
    switch (result) {
        case ControlResult::Answered:
            return 0;
        case ControlResult::NoAnswer:
            return -1;
        case ControlResult::HeldByOtherUser:
        case ControlResult::NoSocket:
            break;
    }
    return 1;
}
