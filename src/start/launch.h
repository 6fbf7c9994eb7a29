// A page's start of the desktop program (startZanfiro over the loopback).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What one call of launchZanfiro did.
enum class LaunchResult {
    Started,  // the system accepted the start
    HeldOff,  // too soon after the last attempt: nothing was tried
    Failed,   // the program folder is unknown, or the start was refused
};

// Starts the desktop program with "-w=" + userIdFromPage(userId), at most
// once per three seconds, and logs what it did; lastStartTime is when the
// last attempt that passed that limit was made, on the monotonic clock
// (empty before the first).
LaunchResult launchZanfiro(const std::string& userId, std::optional<std::int64_t>& lastStartTime);
