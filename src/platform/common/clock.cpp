// The calendar clock as the C runtime keeps it, the same on every system.
#include "platform/clock.h"

namespace platform {

std::time_t currentTime() {
    return std::time(nullptr);
}

}  // namespace platform
