// The end of the process, the same on every system.
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void exitProcess(int code) {
    // Not exit(): the other thread may be writing the log or waiting for a
    // child, and static objects must not be destroyed under it. Every log
    // line is closed already; only the C streams are flushed.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace platform
