// How the POSIX backend names errno values in the launcher's terms.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/error.h"

namespace {

using platform::ErrorKind;

// Each case pairs an errno value with the launcher's kind. errorFrom must keep the number as given
// and take its text from strerror, so one table checks all three fields. Zero maps to None, EMFILE
// and ENFILE share NoDescriptors, and ENOENT and ENOTDIR both count as NotFound.
TEST(PosixErrorFrom, KindNumberAndTheSystemsText) {
    struct Case {
        int number;
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {0, ErrorKind::None},
        {EINTR, ErrorKind::Interrupted},
        {ETIMEDOUT, ErrorKind::TimedOut},
        {ECONNREFUSED, ErrorKind::Refused},
        {EADDRINUSE, ErrorKind::AddressInUse},
        {EMFILE, ErrorKind::NoDescriptors},
        {ENFILE, ErrorKind::NoDescriptors},
        {ECONNRESET, ErrorKind::Other},
        {EAGAIN, ErrorKind::Other},
        {ENOENT, ErrorKind::NotFound},
        {ENOTDIR, ErrorKind::NotFound},
        {EACCES, ErrorKind::Other},
    };
    for (const Case& c : cases) {
        // Tags a failure with the case's number, since every case reports from the same lines
        // inside the loop.
        SCOPED_TRACE(c.number);
        const platform::SystemError error = platform::posix::errorFrom(c.number);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.number, c.number);
        EXPECT_EQ(error.text, std::strerror(c.number));
    }
}

// 98765 matches no case in the table, so it must fall to Other and keep its number. Its text must
// still name the number, and on one line with no newline.
TEST(PosixErrorFrom, UnknownNumberStillGetsALine) {
    const platform::SystemError error = platform::posix::errorFrom(98765);
    EXPECT_EQ(error.kind, ErrorKind::Other);
    EXPECT_EQ(error.number, 98765);
    EXPECT_NE(error.text.find("98765"), std::string::npos) << error.text;
    EXPECT_EQ(error.text.find('\n'), std::string::npos) << error.text;
}

}  // namespace
