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

    // The preferred program folder only: whether the program is there is for
    // the start to find out.
    const std::vector<std::string> folders = platform::programFolders();
    if (folders.empty() || folders.front().empty()) {
        writeLog("[launchZanfiro] application path, not found", 0);
        return LaunchResult::Failed;
    }

    const char separator = platform::pathSeparator();
    const std::string directory = folders.front() + separator + "zanfiro" + separator;
    const std::string file = directory + "zanfiro" + platform::executableSuffix();
    const std::string parameters = "-w=" + userId;

    // The user id is the page's: one line whatever it holds.
    writeLog("exePath: " + file + escapeForLog(parameters), 0);

    platform::SystemError error;
    if (platform::startProgram(file, parameters, directory, error)) return LaunchResult::Started;
    writeLog("[launchZanfiro] starting zanfiro error", 0);
    // The system's own words: a missing program, a refused right, ...
    writeLog(error.text, 1);
    return LaunchResult::Failed;
}
