// How the platform layer reports a failure: what kind it is, in the
// launcher's own terms, and the system's own number and text for the log.
#pragma once

#include <string>
#include <utility>

namespace platform {

enum class ErrorKind {
    None,
    Interrupted,    // a signal cut a wait short
    TimedOut,       // a bounded connect or receive ran out of time
    Refused,        // nobody listens at the address
    AddressInUse,   // another socket holds the address
    AccessDenied,   // a bind refused on Windows: another socket holds the
                    // port exclusively, or the system keeps it for itself
    NoDescriptors,  // the process or the system has no handle left
    NotFound,       // no such file or folder (nor, maybe, the folder above)
    Other,
};

struct SystemError {
    ErrorKind kind = ErrorKind::None;
    int number = 0;    // the system's error number, for the log only
    std::string text;  // the system's description of it, one line
};

// A failure the system gave no number for (an unset variable, say): kind
// Other, number 0, and the launcher's own words. Cold, as every maker of a
// SystemError is: the compiler then keeps the paths that build one out of
// the way of the paths that run at every request and log line.
[[gnu::cold]] inline SystemError failureWithoutNumber(std::string text) {
    SystemError error;
    error.kind = ErrorKind::Other;
    error.text = std::move(text);
    return error;
}

}  // namespace platform
