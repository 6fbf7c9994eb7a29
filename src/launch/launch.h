// Starting the desktop program for a web page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Starts come at least this far apart on the monotonic clock.
constexpr std::int64_t START_INTERVAL_MS = 3000;

// What one call of launchZanfiro did.
enum class LaunchResult {
    Started,  // the system accepted the start
    HeldOff,  // too soon after the last attempt: nothing was tried
    Failed,   // the program folder is unknown, or the start was refused
};

// The desktop program as every start runs it, whoever asks: the program in
// the preferred program folder, that folder as working directory, "-w=" and
// the user id as its one argument.
struct ZanfiroProgram {
    bool found = false;      // false: no program folder is known
    std::string file;        // the program's full path
    std::string directory;   // its working directory, ending in a separator
    std::string parameters;  // its one argument
};
ZanfiroProgram findZanfiro(const std::string& userId);
// Starts it without waiting for it; logs nothing.
bool startZanfiroProgram(const ZanfiroProgram& program);

// Starts the desktop program with "-w=" + userId, at most once per three
// seconds; lastStartTime is when the last attempt that passed that limit was
// made, on the monotonic clock (empty before the first).
LaunchResult launchZanfiro(const std::string& userId, std::optional<std::int64_t>& lastStartTime);
