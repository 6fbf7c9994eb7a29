#include "platform/win32/error.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace platform {
namespace win32 {

namespace {

ErrorKind kindOf(int number) {
    switch (number) {
        case 0:
            return ErrorKind::None;
        case WSAEINTR:
            return ErrorKind::Interrupted;
        case WSAETIMEDOUT:
            return ErrorKind::TimedOut;
        case WSAECONNREFUSED:
            return ErrorKind::Refused;
        case WSAEADDRINUSE:
            return ErrorKind::AddressInUse;
        case WSAEACCES:
            return ErrorKind::AccessDenied;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ErrorKind::NotFound;
        case WSAEMFILE:
        case WSAENOBUFS:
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
    // The system's own words, in the user's language and in UTF-8.
    wchar_t text[512];
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(number), 0, text, sizeof text / sizeof text[0], nullptr);
    std::string description;
    if (!toUtf8(text, static_cast<int>(length), description)) description.clear();
    // The system's texts end in a line break, which would split a log line.
    while (!description.empty() &&
           (description.back() == '\r' || description.back() == '\n' || description.back() == ' ')) {
        description.pop_back();
    }
    if (description.empty()) description = "Unknown error " + std::to_string(number);
    error.text = description;
    return error;
}

}  // namespace win32
}  // namespace platform
