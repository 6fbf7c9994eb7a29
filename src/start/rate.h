// One start of zanfiro per three seconds, for each door: a page's starts
// per serving process (launch.cpp keeps the time), start links per user
// (the store of used links keeps it). The same rule for both.
#pragma once

#include <cstdint>
#include <optional>

// Starts come at least this far apart on the monotonic clock.
constexpr std::int64_t START_INTERVAL_MS = 3000;

// Whether a start at nowMs comes too soon after the last one, lastStartMs
// (empty before the first), both on the monotonic clock. A last start later
// than now comes from before a restart (the clock began again): it holds
// nothing off.
inline bool tooSoonAfter(std::optional<std::int64_t> lastStartMs, std::int64_t nowMs) {
    return lastStartMs && *lastStartMs <= nowMs && nowMs - *lastStartMs < START_INTERVAL_MS;
}
