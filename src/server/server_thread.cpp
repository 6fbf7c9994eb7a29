// The routine of the server thread: banner, server object, listener, loop.
#include "server/server_thread.h"

#include "log/log.h"
#include "server/http_server.h"
#include "server/launcher_version.h"
#include "server/terminal_note.h"

const char* const LAUNCHER_NAME = "zanfiroWebLauncher";
const char* const LAUNCHER_VERSION = ZWL_VERSION;
const char* const LAUNCHER_DATE = ZWL_VERSION_DATE;

void serverThreadMain() {
    writeLog("-----------------------------------------------------", 0);
    writeLogf(0, "%s versione %s, %s", LAUNCHER_NAME, LAUNCHER_VERSION, LAUNCHER_DATE);

    HttpServer server(LAUNCHER_NAME, LAUNCHER_VERSION, LAUNCHER_DATE);
    // A failed open leaves the listener unset; the loop's first wait then
    // fails and ends the process.
    if (server.open(LAUNCHER_PORT) >= 0) noteServingToTerminal(LAUNCHER_PORT);
    server.startOwnerCheck();
    // Read once, at start: editing the list takes a restart.
    loadAllowedOrigins(server.requests);
    server.run();
}
