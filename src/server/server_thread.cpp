// What the server thread runs: banner, server, loop.
#include "server/server_thread.h"

#include "log/fixed_lines.h"
#include "log/log.h"
#include "protocol/launcher_address.h"
#include "server/launcher_version.h"
#include "server/terminal_note.h"

const char* const LAUNCHER_NAME = "zanfiroWebLauncher";
const char* const LAUNCHER_VERSION = ZWL_VERSION;
const char* const LAUNCHER_DATE = ZWL_VERSION_DATE;

// Logs the rule and the banner before anything can fail, so every start failure's lines come after
// them. A StopRequest start failure becomes ServerEnd::StopRequest and a Fatal one becomes Fatal.
// The terminal note is written only after the listener has opened.
ServerEnd runServer(const platform::StopChannel& stop) {
    writeLog(BANNER_RULE, 0);
    writeLogf(0, BANNER_FORMAT, LAUNCHER_NAME, LAUNCHER_VERSION, LAUNCHER_DATE);

    std::variant<Server, StartFailure> created = Server::create(LAUNCHER_PORT, stop);
    if (const StartFailure* failure = std::get_if<StartFailure>(&created))
        return *failure == StartFailure::StopRequest ? ServerEnd::StopRequest : ServerEnd::Fatal;
    noteServingToTerminal(LAUNCHER_PORT);
    return std::get<Server>(created).run(stop);
}

// QuitWord and StopRequest both give 0. Fatal breaks out to the return of 1, which also covers any
// value outside the enum.
int exitCodeOf(ServerEnd end) {
    switch (end) {
        case ServerEnd::QuitWord:
        case ServerEnd::StopRequest:
            return 0;
        case ServerEnd::Fatal:
            break;
    }
    return 1;
}
