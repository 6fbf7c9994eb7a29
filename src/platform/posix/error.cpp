/*
 * Turns an errno value into a SystemError holding the number, a coarse kind and the system's
 * message text. Overload resolution on strerror_r's return type picks whichever describe fits the
 * C library's variant, so one call serves both.
 */
#include "platform/posix/error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace posix {

namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer).
[[maybe_unused]] const char* describe(char* result, const char*) {
    return result;
}
// The XSI form returns zero once it has filled the buffer; any other result yields nullptr and so
// the fallback text.
[[maybe_unused]] const char* describe(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

// Several numbers share one kind, and any number not listed becomes Other.
ErrorKind kindOf(int number) {
    switch (number) {
        case 0:
            return ErrorKind::None;
        case EINTR:
            return ErrorKind::Interrupted;
        case ETIMEDOUT:
            return ErrorKind::TimedOut;
        case ECONNREFUSED:
            return ErrorKind::Refused;
        case EADDRINUSE:
            return ErrorKind::AddressInUse;
        case ENOENT:
        case ENOTDIR:
            return ErrorKind::NotFound;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return ErrorKind::NoDescriptors;
        default:
            return ErrorKind::Other;
    }
}

}  // namespace

SystemError errorFrom(int number) {
    SystemError error;
    error.kind = kindOf(number);
    error.number = number;
    char buffer[256] = {};
    const char* text = describe(strerror_r(number, buffer, sizeof buffer), buffer);
    // Without system text the message is "Unknown error " followed by the number.
    error.text = text ? text : "Unknown error " + std::to_string(number);
    return error;
}

}  // namespace posix
}  // namespace platform
