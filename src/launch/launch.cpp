#include "launch/launch.h"

#include <vector>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/process.h"

LaunchResult launchZanfiro(const std::string& userId, std::optional<std::int64_t>& lastStartTime) {
    // The monotonic clock, so that a calendar set back or forward neither
    // holds starts off for hours nor lets them through at once.
    const std::int64_t now = platform::monotonicMilliseconds();
    if (lastStartTime && now - *lastStartTime < START_INTERVAL_MS) {
        writeLog("[launchZanfiro] starting already done, wait!", 0);
        return LaunchResult::HeldOff;
    }
    // Recorded before anything is tried, so a failed attempt holds off the
    // next one too.
    lastStartTime = now;

    const ZanfiroProgram program = findZanfiro(userId);
    if (!program.found) {
        writeLog("[launchZanfiro] application path, not found", 0);
        return LaunchResult::Failed;
    }

    // The user id is the page's: one line whatever it holds.
    writeLog("exePath: " + program.file + escapeForLog(program.parameters), 0);

    if (startZanfiroProgram(program)) return LaunchResult::Started;
    writeLog("[launchZanfiro] starting zanfiro error", 0);
    return LaunchResult::Failed;
}

ZanfiroProgram findZanfiro(const std::string& userId) {
    ZanfiroProgram program;
    // The preferred program folder only: whether the program is there is for
    // the start to find out.
    const std::vector<std::string> folders = platform::programFolders();
    if (folders.empty() || folders.front().empty()) return program;

    const char separator = platform::pathSeparator();
    program.found = true;
    program.directory = folders.front() + separator + "zanfiro" + separator;
    program.file = program.directory + "zanfiro" + platform::executableSuffix();
    program.parameters = "-w=" + userId;
    return program;
}

bool startZanfiroProgram(const ZanfiroProgram& program) {
    platform::SystemError error;
    return platform::startProgram(program.file, program.parameters, program.directory, error);
}
