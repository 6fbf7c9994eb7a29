/*
 * Prints short notes for a person at a terminal, both built on the loopback URL that address(port)
 * gives. Both return without writing anything unless standardOutputIsTerminal says yes.
 */
#include "server/terminal_note.h"

#include <string>

#include "log/log.h"
#include "platform/file.h"

namespace zwl {

namespace {

std::string address(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace

void noteServingToTerminal(int port) {
    if (!platform::standardOutputIsTerminal()) return;
    const std::string log = logFilePath();
    // An empty log path is shown as "(no folder for it)", not as a blank after "log: ".
    platform::writeStandardOutput("zanfiroWebLauncher serves on " + address(port) + "\n" +
                                  "log: " + (log.empty() ? "(no folder for it)" : log) + "\n" +
                                  "stop it with Ctrl-C, or: zanfiroWebLauncher -kill\n");
}

void noteAlreadyServingToTerminal(int port) {
    if (!platform::standardOutputIsTerminal()) return;
    platform::writeStandardOutput("A launcher already serves on " + address(port) +
                                  "; this one ends. Stop that one with: zanfiroWebLauncher -kill\n");
}

}  // namespace zwl
