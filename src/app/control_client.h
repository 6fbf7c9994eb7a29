// The one-shot client that talks to a running launcher.
#pragma once

#include "protocol/control_words.h"

namespace zwl {

// What counts as an answer from the other side.
enum class ExpectedReply {
    Any,               // any reply, or an orderly close (the stop command)
    LauncherRejection  // the launcher's own rejection (the probe): another
                       // program on the port is no launcher
};

// How one exchange went; the log has said why when it did not work.
enum class ControlResult {
    Answered,         // the reply is what was expected
    NoAnswer,         // no connection, a failed send or receive, or a reply
                      // that is not the launcher's
    HeldByOtherUser,  // the launcher of another user refused us
    NoSocket,         // the socket library or a socket could not be had
};

// Sends text to the launcher on 127.0.0.1 and waits for its reply.
ControlResult sendControlMessage(const char* text, ExpectedReply expected);

// The exit code of a stop command that ended so: 0 Answered, -1 NoAnswer,
// 1 HeldByOtherUser and NoSocket.
int exitCodeOf(ControlResult result);

// Bound on the connect and on the wait for the reply, so that a listener that
// never answers cannot hold the caller.
constexpr int CONTROL_CLIENT_TIMEOUT_MS = 2500;

}  // namespace zwl
