// How the Windows backend names system and Winsock error numbers in the
// launcher's terms.
#include <gtest/gtest.h>

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/error.h"

namespace {

using platform::ErrorKind;

// Each case checks that errorFrom keeps the number as given, maps it to the expected kind, and
// gives non-empty text that fits on one line with no trailing space. Winsock numbers and plain
// system numbers go through the same call.
TEST(Win32ErrorFrom, KindNumberAndOneLineOfTheSystemsText) {
    struct Case {
        int number;
        ErrorKind kind;
    };
    // Similar-sounding numbers can land in different kinds: WSAEACCES gives AccessDenied but
    // ERROR_ACCESS_DENIED gives Other. WSAEMFILE and WSAENOBUFS both give NoDescriptors.
    const std::vector<Case> cases = {
        {0, ErrorKind::None},
        {WSAEINTR, ErrorKind::Interrupted},
        {WSAETIMEDOUT, ErrorKind::TimedOut},
        {WSAECONNREFUSED, ErrorKind::Refused},
        {WSAEADDRINUSE, ErrorKind::AddressInUse},
        {WSAEACCES, ErrorKind::AccessDenied},
        {WSAEMFILE, ErrorKind::NoDescriptors},
        {WSAENOBUFS, ErrorKind::NoDescriptors},
        {WSAECONNRESET, ErrorKind::Other},
        {WSAEWOULDBLOCK, ErrorKind::Other},
        {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},
        {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
        {ERROR_ACCESS_DENIED, ErrorKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const platform::SystemError error = platform::win32::errorFrom(c.number);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.number, c.number);
        EXPECT_FALSE(error.text.empty());
        // The system's texts end in a line break, which would split a log line.
        EXPECT_EQ(error.text.find_first_of("\r\n"), std::string::npos) << error.text;
        EXPECT_NE(error.text.back(), ' ') << error.text;
    }
}

// 98765 matches no case above, so its kind falls back to Other. Its text must still contain the
// number, so the log line still names it.
TEST(Win32ErrorFrom, UnknownNumberStillGetsALine) {
    const platform::SystemError error = platform::win32::errorFrom(98765);
    EXPECT_EQ(error.kind, ErrorKind::Other);
    EXPECT_EQ(error.number, 98765);
    EXPECT_NE(error.text.find("98765"), std::string::npos) << error.text;
    EXPECT_EQ(error.text.find_first_of("\r\n"), std::string::npos) << error.text;
}

}  // namespace
