// Starting the desktop program for a web page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

// Starts come at least this far apart on the monotonic clock.
constexpr std::int64_t START_INTERVAL_MS = 3000;

// What one call of launchZanfiro did.
enum class LaunchResult {
    Started,  // the system accepted the start
    HeldOff,  // too soon after the last attempt: nothing was tried
    Failed,   // the program folder is unknown, or the start was refused
};

// The user id as the desktop program receives it: every byte that is not
// part of a valid UTF-8 sequence percent-encoded ("%FF"), as a browser would
// have sent it; everything else unchanged. A browser sends ids percent-encoded
// already, another local program may not: this way the program gets the
// same characters on every system (Windows hands it UTF-16, which such bytes
// have no form in).
std::string userIdArgument(const std::string& userId);

// The desktop program as every start runs it, whoever asks: the program in
// the preferred program folder, that folder as working directory, "-w=" and
// userIdArgument(userId) as its one argument.
struct ZanfiroProgram {
    bool found = false;      // false: no program folder is known
    std::string file;        // the program's full path
    std::string directory;   // its working directory, ending in a separator
    std::string parameters;  // its one argument
};
ZanfiroProgram findZanfiro(const std::string& userId);
// Starts it without waiting for it; logs nothing. False with the system's
// reason when the start was refused.
bool startZanfiroProgram(const ZanfiroProgram& program, platform::SystemError& error);

// Starts the desktop program with "-w=" + userIdArgument(userId), at most once per three
// seconds; lastStartTime is when the last attempt that passed that limit was
// made, on the monotonic clock (empty before the first).
LaunchResult launchZanfiro(const std::string& userId, std::optional<std::int64_t>& lastStartTime);
