// The routine of the server thread: banner, server object, listener, loop,
// and the end of the process.
#include "server/server_thread.h"

#include "log/log.h"
#include "platform/process.h"
#include "server/launcher_version.h"
#include "server/terminal_note.h"

const char* const LAUNCHER_NAME = "zanfiroWebLauncher";
const char* const LAUNCHER_VERSION = ZWL_VERSION;
const char* const LAUNCHER_DATE = ZWL_VERSION_DATE;

namespace {

int exitCodeOf(ServerEnd end) {
    switch (end) {
        case ServerEnd::QuitWord:
            return 0;
        case ServerEnd::Fatal:
            break;
    }
    return 1;
}

}  // namespace

ServerEnd runServer() {
    writeLog("-----------------------------------------------------", 0);
    writeLogf(0, "%s versione %s, %s", LAUNCHER_NAME, LAUNCHER_VERSION, LAUNCHER_DATE);

    HttpServer server;
    if (const std::optional<ServerEnd> end = server.open(LAUNCHER_PORT)) return *end;
    noteServingToTerminal(LAUNCHER_PORT);
    server.startOwnerCheck();
    // Read once, at start: editing the list takes a restart.
    server.loadAllowedOrigins();
    return server.run();
}

void serverThreadMain() {
    // The whole process ends, the main thread with it: it only keeps the
    // process alive while the server serves.
    platform::exitProcess(exitCodeOf(runServer()));
}
