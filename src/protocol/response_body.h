// The JSONP body that answers a command.
#pragma once

#include <string>

namespace zwl {

struct RequestParams;

// What the answer to a command reports about the desktop program.
enum class AppStatus {
    // getAppStatus: the launcher answered, so it is installed. Pages read
    // it as the message "NotRunning": this answer starts nothing.
    Installed,
    Starting,        // startZanfiro: started, or held off as one under way
    FailedStarting,  // startZanfiro: the start failed
};

// callback({...}) for the request and status; empty when the request has no
// callback.
std::string buildResponseBody(const RequestParams& params, AppStatus status);

// True for a JavaScript name path (identifiers joined by single dots, none of
// them a reserved word, at most 128 bytes): the only callbacks the server
// answers.
bool isValidCallback(const std::string& callback);

// Text as the contents of a JSON string.
std::string jsonEscape(const std::string& text);

}  // namespace zwl
