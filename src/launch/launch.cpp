#include "launch/launch.h"

#include <vector>

#include "log/fixed_lines.h"
#include "log/hex_digits.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace {

// The length of the valid UTF-8 sequence at text[at] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF); 0 when there is none.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string userIdArgument(const std::string& userId) {
    std::string argument;
    argument.reserve(userId.size());
    for (std::size_t at = 0; at < userId.size();) {
        const std::size_t length = utf8SequenceAt(userId, at);
        if (length > 0) {
            argument.append(userId, at, length);
            at += length;
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(userId[at++]);
        argument += '%';
        argument += UPPER_HEX[byte >> 4];
        argument += UPPER_HEX[byte & 0x0F];
    }
    return argument;
}

LaunchResult launchZanfiro(const std::string& userId, std::optional<std::int64_t>& lastStartTime) {
    // The monotonic clock, so that a calendar set back or forward neither
    // holds starts off for hours nor lets them through at once.
    const std::int64_t now = platform::monotonicMilliseconds();
    if (lastStartTime && now - *lastStartTime < START_INTERVAL_MS) {
        writeLog(START_HELD_OFF, 0);
        return LaunchResult::HeldOff;
    }
    // Recorded before anything is tried, so a failed attempt holds off the
    // next one too.
    lastStartTime = now;

    const ZanfiroProgram program = findZanfiro(userId);
    if (!program.found) {
        writeLog(PROGRAM_NOT_FOUND, 0);
        return LaunchResult::Failed;
    }

    // The user id is the page's: one line whatever it holds.
    writeLog(PROGRAM_STARTED_PREFIX + program.file + escapeForLog(program.parameters), 0);

    platform::SystemError error;
    if (startZanfiroProgram(program, error)) return LaunchResult::Started;
    writeLog(START_FAILED, 0);
    // The system's own words: a missing program, a refused right, ...
    writeLog(error.text, 1);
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
    program.parameters = "-w=" + userIdArgument(userId);
    return program;
}

bool startZanfiroProgram(const ZanfiroProgram& program, platform::SystemError& error) {
    return platform::startProgram(program.file, program.parameters, program.directory, error);
}
