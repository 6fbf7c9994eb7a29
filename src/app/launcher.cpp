#include "app/launcher.h"

#include <string>
#include <vector>

#include "app/control_client.h"
#include "app/open_url.h"
#include "log/log.h"
#include "platform/process.h"
#include "protocol/launcher_address.h"
#include "server/server_thread.h"
#include "server/terminal_note.h"

namespace {

const char* const STOP_ARGUMENT = "-kill";

}  // namespace

int launcherMain(const std::vector<std::string>& arguments) {
    // A start link handed over by the system, decided on the first argument
    // alone: what follows is the link's, and may be anything.
    if (isOpenUrlCommand(arguments)) return openStartLink(arguments);

    // Stop command: the first argument equal to "-kill" (index 0 included)
    // decides; nothing else on the command line is looked at.
    for (const std::string& argument : arguments) {
        if (argument == STOP_ARGUMENT) return sendControlMessage(QUIT_WORD, ExpectedReply::Any);
    }

    // Single instance: only the launcher's own answer to the probe counts.
    // Another user's launcher keeps the port: nothing to rotate and nothing
    // to bind; the control client has said so in the log.
    const int probe = sendControlMessage(PROBE_TEXT, ExpectedReply::LauncherRejection);
    if (probe == CONTROL_HELD_BY_OTHER_USER) return 1;
    if (probe >= 0) {
        writeLog("Laucher already started", 0);
        noteAlreadyServingToTerminal(LAUNCHER_PORT);
        return 0;
    }

    // Rotate only now, so the probe's "connect error" ends up in the copy ".1"
    // and the new log begins with the server thread's banner.
    rotateLogs();

    const int error = platform::startThread(serverThreadMain);
    if (error != 0) {
        writeLogf(0, "ERROR; return code from CreateThread() is %d\n", error);
        platform::exitProcess(-1);
    }

    const int code = platform::waitForStopRequest();
    writeLog("Server: STOP?!.\n\n", 0);
    return code;
}

void runLauncher(const std::vector<std::string>& arguments) {
    platform::exitProcess(launcherMain(arguments));
}
