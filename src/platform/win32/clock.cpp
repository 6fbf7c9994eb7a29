// Local time from the C runtime, the kernel's tick count and Sleep.
#include "platform/clock.h"

#include <windows.h>

namespace platform {

bool localTime(std::time_t when, std::tm& local) {
    return localtime_s(&local, &when) == 0;
}

std::int64_t monotonicMilliseconds() {
    return static_cast<std::int64_t>(GetTickCount64());
}

void sleepMilliseconds(unsigned milliseconds) {
    Sleep(milliseconds);
}

}  // namespace platform
