#include "protocol/request_handler.h"

#include "log/fixed_lines.h"
#include "log/log.h"
#include "protocol/control_words.h"
#include "protocol/launcher_address.h"
#include "protocol/origin.h"
#include "protocol/request_params.h"
#include "protocol/request_reader.h"
#include "protocol/response_body.h"
#include "start/launch.h"

namespace {

const std::size_t QUIT_WORD_LENGTH = sizeof QUIT_WORD - 1;

HandledRequest rejected() {
    return HandledRequest{RequestAction::Answer, rejectionResponse()};
}

// The rejection of a text the launcher will not act on: why, then the text.
HandledRequest rejected(const char* reason, const std::string& request) {
    writeLog(reason, 1);
    writeLog(escapeForLog(request), 1);
    return rejected();
}

// The page's origin when it sent one Origin line holding a serialized
// origin; "" for none, for "null" (sandboxed and file pages), and for a
// repeated or folded header, which we do not trust.
std::string pageOrigin(const HeaderField& header) {
    if (!header.single() || header.value == "null" || !isSerializedOrigin(header.value)) return std::string();
    return header.value;
}

// A 200 answer; a page that sent its origin may read it.
HandledRequest answered(const std::string& body, const std::string& origin) {
    HandledRequest handled{RequestAction::Answer, HTTPResponse(body)};
    if (!origin.empty()) handled.answer.allowOrigin(origin);
    return handled;
}

// A start held off is reported as one under way: the attempt it follows
// was made moments ago.
AppStatus statusAfter(LaunchResult launched) {
    return launched == LaunchResult::Failed ? AppStatus::FailedStarting : AppStatus::Starting;
}

}  // namespace

bool isGetAppStatus(const RequestParams& params) {
    return params.command == "getAppStatus";
}

bool isStartZanfiro(const RequestParams& params) {
    return params.command == "startZanfiro";
}

HandledRequest handleRequest(const ReceivedRequest& request, RequestContext& context) {
    if (request.text.compare(0, QUIT_WORD_LENGTH, QUIT_WORD) == 0) {
        writeLog(QUIT_RECEIVED, 1);
        // Answered before the end, so the stopping process learns that we heard it.
        return HandledRequest{RequestAction::Quit, rejectionResponse()};
    }

    // A page that made its own name resolve to 127.0.0.1 (DNS rebinding)
    // still sends that name. No Host at all is a local program, HTTP/1.0 or
    // the probe; two of them, or a folded one, name nothing we can trust.
    const HeaderField& host = request.host;
    if (host.count > 0 && !(host.single() && namesTheLauncher(host.value))) {
        writeLog("[HTTPServer::handleRequest] host not allowed: " + escapeForLog(host.asSent()), 1);
        return rejected();
    }

    const RequestParams params(request.url);

    if (params.requestId.empty())
        return rejected(NOT_A_REQUEST, request.text);

    // With a list, only the pages of the listed origins are answered.
    lookAtOriginsAgain(context);
    const std::string origin = pageOrigin(request.origin);
    if (context.originsListed && !isOriginAllowed(context.allowedOrigins, origin)) {
        writeLog("[HTTPServer::handleRequest] origin not allowed: " +
                     (origin.empty() ? std::string("(none)") : escapeForLog(origin)),
                 1);
        return rejected();
    }

    // The callback becomes code in the page; only a plain function name or
    // name path is echoed back.
    if (!params.callback.empty() && !isValidCallback(params.callback))
        return rejected("[HTTPServer::handleRequest] invalid callback name:", request.text);

    if (isGetAppStatus(params)) return answered(buildResponseBody(params, AppStatus::Installed), origin);
    if (isStartZanfiro(params)) {
        const LaunchResult launched = launchZanfiro(params.userId, context.lastStartTime);
        return answered(buildResponseBody(params, statusAfter(launched)), origin);
    }
    return HandledRequest{};
}
