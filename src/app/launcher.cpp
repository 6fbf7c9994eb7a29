#include "app/launcher.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/control_client.h"
#include "app/open_url.h"
#include "app/usage.h"
#include "log/fixed_lines.h"
#include "log/log.h"
#include "platform/process.h"
#include "platform/stop_channel.h"
#include "protocol/launcher_address.h"
#include "server/server_thread.h"
#include "server/terminal_note.h"

namespace {

const char* const STOP_ARGUMENT = "-kill";

// What the main thread and the server thread share while the process serves:
// the stop request, and how the server ended. Both threads hold it, so it
// lives as long as the longer of them, also when the process ends after a
// time limit with the server still at work.
class Serving {
public:
    platform::StopChannel stop;

    void ended(ServerEnd end) {
        std::lock_guard<std::mutex> lock(mutex);
        outcome = end;
    }
    // How the server ended; empty while it has not.
    std::optional<ServerEnd> end() {
        std::lock_guard<std::mutex> lock(mutex);
        return outcome;
    }

private:
    std::mutex mutex;
    std::optional<ServerEnd> outcome;
};

// Becomes the server: starts the server thread and waits for the server to
// end on its own or for a stop request. Returns the exit code. The process
// ends with one thread: the main thread waits for the server's thread to be
// gone (at most STOP_GRACE_MS) before it returns.
int serve() {
    const auto serving = std::make_shared<Serving>();
    platform::SystemError error;
    const bool wakes = serving->stop.open(error);
    // The server still serves; a stop request then ends the process at once.
    if (!wakes) writeLog("xxx: no wake-up for a stop request: " + error.text, 1);

    platform::Thread server;
    const bool started = platform::startThread(
        [serving] {
            serving->ended(runServer(serving->stop));
            platform::releaseMainThread();
        },
        server, error);
    if (!started) {
        writeLogf(0, THREAD_START_FAILED_FORMAT, error.number);
        return -1;
    }

    const platform::MainWait wait = platform::waitOnMainThread([&serving, &server, wakes] {
        // The server finishes the request in hand, then ends, and its thread
        // with it; the log's last line comes after its own. Without a
        // wake-up the server cannot be stopped: nothing is waited for.
        serving->stop.request();
        server.waitForEnd(wakes ? STOP_GRACE_MS : 0);
        writeLog(SERVER_STOP, 0);
    });
    if (wait.end == platform::MainWaitEnd::StopRequest) return wait.code;
    // Released: the server has ended on its own (quit word or fault), and
    // its thread is returning.
    server.waitForEnd(STOP_GRACE_MS);
    return exitCodeOf(serving->end().value_or(ServerEnd::Fatal));
}

}  // namespace

int launcherMain(const std::vector<std::string>& arguments) {
    // A start link handed over by the system, decided on the first argument
    // alone: what follows is the link's, and may be anything.
    if (isOpenUrlCommand(arguments)) return openStartLink(arguments);
    // --help or --version as the only argument, decided the same way: a
    // person's question, answered on the output alone.
    if (isUsageCommand(arguments)) return printUsage(arguments);

    // Stop command: the first argument equal to "-kill" (index 0 included)
    // decides; nothing else on the command line is looked at.
    for (const std::string& argument : arguments) {
        if (argument == STOP_ARGUMENT) return exitCodeOf(sendControlMessage(QUIT_WORD, ExpectedReply::Any));
    }

    // Single instance: only the launcher's own answer to the probe counts.
    switch (sendControlMessage(PROBE_TEXT, ExpectedReply::LauncherRejection)) {
        case ControlResult::Answered:
            writeLog(ALREADY_STARTED, 0);
            noteAlreadyServingToTerminal(LAUNCHER_PORT);
            return 0;
        case ControlResult::HeldByOtherUser:
            // Another user's launcher keeps the port: nothing to rotate and
            // nothing to bind; the control client has said so in the log.
        case ControlResult::NoSocket:
            return 1;
        case ControlResult::NoAnswer:
            break;
    }

    // Rotate only now, so the probe's "connect error" ends up in the copy ".1"
    // and the new log begins with the server thread's banner.
    rotateLogs();
    return serve();
}
