// What only the Winsock backend has: the library's start and the listener's
// exclusive hold on its port, read back from the socket itself.
#include <gtest/gtest.h>

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include "platform/socket.h"

namespace {

// Where a call's error is not what the case looks at.
platform::SystemError ignoredError;

TEST(Win32SocketLibrary, StartsInVersionTwoPointZero) {
    EXPECT_EQ(platform::startSocketLibrary(ignoredError), platform::LibraryStart::Started);
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    WSACleanup();
}

// Plain SO_REUSEADDR would let any other socket that asks for it bind the
// listening port, and take the pages' requests; exclusive use refuses them.
// Read back from a listener made the server's way (claimPort, bind, listen),
// as a second bind cannot show it everywhere (Wine refuses the second bind
// either way).
TEST(Win32ClaimPort, TheListenerHoldsItsPortForExclusiveUse) {
    ASSERT_EQ(platform::startSocketLibrary(ignoredError), platform::LibraryStart::Started);
    platform::SystemError error;
    const platform::Socket listener = platform::openTcpSocket(error);
    ASSERT_NE(listener, platform::NO_SOCKET) << error.text;
    ASSERT_TRUE(platform::setNonBlocking(listener, ignoredError));
    ASSERT_TRUE(platform::claimPort(listener, ignoredError));
    platform::Ipv4Endpoint local;
    local.address = platform::LOOPBACK_ADDRESS;
    local.port = 0;  // the system's choice
    ASSERT_TRUE(platform::bindSocket(listener, local, error)) << error.number << " " << error.text;
    ASSERT_TRUE(platform::listenOn(listener, 5, ignoredError));

    auto option = [listener](int name) {
        int value = -1;
        int length = sizeof value;
        const int result = getsockopt(static_cast<SOCKET>(listener), SOL_SOCKET, name,
                                      reinterpret_cast<char*>(&value), &length);
        EXPECT_EQ(result, 0) << "getsockopt " << name << ": " << WSAGetLastError();
        return value;
    };
    EXPECT_NE(option(SO_EXCLUSIVEADDRUSE), 0) << "SO_EXCLUSIVEADDRUSE is off";
    EXPECT_EQ(option(SO_REUSEADDR), 0) << "SO_REUSEADDR is on";
    // Read from the listener itself, which listens.
    EXPECT_NE(option(SO_ACCEPTCONN), 0) << "not listening";
    platform::closeSocket(listener);
}

}  // namespace
