// Acting on one received request: the quit word, the rejection, the two
// commands. Handling decides the answer; the server sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"
#include "protocol/allowed_origins.h"
#include "protocol/http_response.h"

struct ReceivedRequest;
struct RequestParams;

// What the server does once a request is handled.
enum class RequestAction {
    Answer,    // send the answer, then close the connection
    NoAnswer,  // close the connection without a word
    Quit,      // send the answer, close, and stop serving: the quit word
};

struct HandledRequest {
    RequestAction action = RequestAction::NoAnswer;
    HTTPResponse answer{""};
};

// What a look at one place of a list of allowed origins saw.
struct OriginsListSeen {
    std::string path;  // empty when its folder cannot be named
    platform::FileLook look = platform::FileLook::Missing;
    platform::FileStamp stamp;  // when Stamped
};
bool operator==(const OriginsListSeen& a, const OriginsListSeen& b);

// What request handling keeps from one request to the next; the server
// thread owns the one instance.
struct RequestContext {
    // When the last start attempt that passed the rate limit was made
    // (monotonic milliseconds); empty until the first.
    std::optional<std::int64_t> lastStartTime;
    // The page origins the owner allows, when a list decides; without a
    // list every page is answered.
    bool originsListed = false;
    AllowedOrigins allowedOrigins;
    // When the lists were last looked at (monotonic milliseconds; empty
    // until they are loaded), and what that look saw of the machine-wide
    // list and of the user's.
    std::optional<std::int64_t> originsLastLook;
    OriginsListSeen machineOrigins;
    OriginsListSeen userOrigins;
    // While no list can be used although one is there (it cannot be read,
    // or the machine-wide one is not trusted): the line the log gave why.
    std::string originsFailure;
};

// Both lists are looked at again at most this often, at a request: one that
// changed is read and judged again without a restart, and one that could
// not be used is read again (a network folder that comes back heals).
constexpr std::int64_t ORIGINS_LOOK_MS = 10000;

// Reads the machine-wide allowed-origins.txt, and the user's when there is
// no machine-wide one, into context and logs what it found. Called when the
// server starts.
void loadAllowedOrigins(RequestContext& context);
// Looks at both lists when the last look is ORIGINS_LOOK_MS or more ago, and
// reads them again when either changed since or none could be used; logs
// what they now hold, a reason why none can be used only when it changed.
void lookAtOriginsAgain(RequestContext& context);

// Decides what one complete request gets (the reader's Complete verdict).
HandledRequest handleRequest(const ReceivedRequest& request, RequestContext& context);

bool isGetAppStatus(const RequestParams& params);
bool isStartZanfiro(const RequestParams& params);
