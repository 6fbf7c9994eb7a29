// Acting on one received request: the quit word, the rejection, the two
// commands. Handling decides the answer; the server sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// What request handling keeps from one request to the next; the server
// thread owns the one instance.
struct RequestContext {
    // When the last start attempt that passed the rate limit was made
    // (monotonic milliseconds); empty until the first.
    std::optional<std::int64_t> lastStartTime;
    // The page origins the owner allows, when the list exists; without a
    // list every page is answered.
    bool originsListed = false;
    AllowedOrigins allowedOrigins;
    // While the list exists but cannot be read: when that was last found
    // (monotonic milliseconds), and the system's reason the log gave.
    std::optional<std::int64_t> originsLastFailedRead;
    std::string originsFailure;
};

// A list that cannot be read is read again at most this often, at a
// request: a network folder that comes back heals without a restart.
constexpr std::int64_t ORIGINS_REREAD_MS = 10000;

// Reads allowed-origins.txt from the user's configuration folder into
// context, and logs what it found. Called when the server starts.
void loadAllowedOrigins(RequestContext& context);
// Reads the list again when it could not be read and the last try is
// ORIGINS_REREAD_MS or more ago; logs only what changed.
void rereadUnreadableOrigins(RequestContext& context);

// Decides what one complete request gets (the reader's Complete verdict).
HandledRequest handleRequest(const ReceivedRequest& request, RequestContext& context);

bool isGetAppStatus(const RequestParams& params);
bool isStartZanfiro(const RequestParams& params);
