#include "start/launch.h"

#include "log/fixed_lines.h"
#include "log/log.h"
#include "platform/clock.h"
#include "start/rate.h"
#include "start/user_id.h"
#include "start/zanfiro.h"

LaunchResult launchZanfiro(const std::string& userId, std::optional<std::int64_t>& lastStartTime) {
    // The monotonic clock, so that a calendar set back or forward neither
    // holds starts off for hours nor lets them through at once.
    const std::int64_t now = platform::monotonicMilliseconds();
    if (tooSoonAfter(lastStartTime, now)) {
        writeLog(START_HELD_OFF, 0);
        return LaunchResult::HeldOff;
    }
    // Recorded before anything is tried, so a failed attempt holds off the
    // next one too.
    lastStartTime = now;

    const ZanfiroStart start = zanfiroStartFor(userIdFromPage(userId));
    if (!start.folderKnown) {
        writeLog(PROGRAM_NOT_FOUND, 0);
        return LaunchResult::Failed;
    }

    // The user id is the page's: one line whatever it holds.
    writeLog(PROGRAM_STARTED_PREFIX + start.file + escapeForLog(start.argument), 0);

    platform::SystemError error;
    if (runZanfiro(start, error)) return LaunchResult::Started;
    writeLog(START_FAILED, 0);
    // The system's own words: a missing program, a refused right, ...
    writeLog(error.text, 1);
    return LaunchResult::Failed;
}
