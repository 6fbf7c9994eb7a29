// The owner lookup on real loopback connections, through the kernel's socket
// diagnostics. Ports are the kernel's choice, so these tests never touch the
// launcher's port.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/peer_owner.h"

namespace {

using platform::PeerOwnerStatus;

// Lists this process's descriptors from the entries of /proc/self/fd, skipping "." and "..". The
// directory stream's own descriptor shows up in that listing, so it is removed before returning.
// If /proc cannot be opened, the set is empty.
std::set<int> openDescriptors() {
    std::set<int> found;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return found;
    const int own = dirfd(folder);
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') found.insert(std::atoi(entry->d_name));
    }
    closedir(folder);
    found.erase(own);
    return found;
}

// A listener on 127.0.0.1, on a port the kernel picks.
class PeerOwnerOnLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // The lookup must be open before any case asks it about a connection.
        ASSERT_EQ(platform::openPeerOwnerLookup().status, platform::OwnerLookupStart::Ready);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        address.sin_family = AF_INET;
        // No port is set, so bind gets port zero and the kernel picks one; getsockname then writes
        // the chosen port back into address, which connectClient and listening() both read.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    }
    void TearDown() override {
        for (int descriptor : toClose) close(descriptor);
        if (listener >= 0) close(listener);
    }

    // Each client goes into toClose so that TearDown closes it even when an expectation fails. A
    // case that closes a client itself must erase it from the set, as the Gone case does.
    int connectClient(int family = AF_INET) {
        const int client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(client, 0);
        int result;
        if (family == AF_INET6) {
            // ::ffff:127.0.0.1, as an IPv6 client reaches an IPv4 listener.
            sockaddr_in6 mapped{};
            mapped.sin6_family = AF_INET6;
            mapped.sin6_port = address.sin_port;
            inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
            result = connect(client, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped);
        } else {
            result = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        EXPECT_EQ(result, 0);
        toClose.insert(client);
        return client;
    }
    // The listener's address, as the server hands it to the lookup.
    platform::Ipv4Endpoint listening() const {
        return platform::Ipv4Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
    }
    int acceptOne() {
        // Connections are accepted in the order they arrive, so each case connects once before
        // each accept.
        const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(accepted, 0);
        toClose.insert(accepted);
        return accepted;
    }

    int listener = -1;
    sockaddr_in address{};
    std::set<int> toClose;
};

TEST(PeerOwnerLookup, OneNetlinkSocketClosedOnExecForTheLifeOfTheProcess) {
    const std::set<int> before = openDescriptors();
    ASSERT_EQ(platform::openPeerOwnerLookup().status, platform::OwnerLookupStart::Ready);
    ASSERT_EQ(platform::openPeerOwnerLookup().status, platform::OwnerLookupStart::Ready);
    const std::set<int> after = openDescriptors();
    // Other tests of this program may have opened it already.
    ASSERT_LE(after.size(), before.size() + 1);
    for (int descriptor : after) {
        if (before.count(descriptor)) continue;
        EXPECT_TRUE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC) << "descriptor " << descriptor;
    }
}

TEST_F(PeerOwnerOnLoopback, ConnectionsOfOurOwnUserOverIpv4AndMappedIpv6) {
    // The IPv6 client reaches the same IPv4 listener through the mapped address. In both cases the
    // caller's effective uid must come back as both the peer's uid and the own uid.
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6 to ::ffff:127.0.0.1");
        connectClient(family);
        const platform::PeerOwner owner = platform::lookUpPeerOwner(acceptOne(), listening());
        EXPECT_EQ(owner.status, PeerOwnerStatus::SameUser) << owner.error.text;
        EXPECT_EQ(owner.peerUid, geteuid());
        EXPECT_EQ(owner.ownUid, geteuid());
    }
}

TEST_F(PeerOwnerOnLoopback, PeerThatClosedOrResetBeforeTheAcceptIsGone) {
    struct Case {
        bool reset;
        const char* reason;
    };
    for (const Case& c : {Case{false, "peer gone: closed before the accept"}, Case{true, "peer gone: not connected"}}) {
        SCOPED_TRACE(c.reason);
        const int client = connectClient();
        // Data is sent before the close, so the connection waits in the listener's queue with a
        // request pending. With SO_LINGER at zero, the close sends a reset instead of an orderly
        // end, which brings the "not connected" refusal.
        ASSERT_EQ(send(client, "GET /", 5, 0), 5);
        if (c.reset) {
            linger abort{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(client);
        toClose.erase(client);
        usleep(50 * 1000);  // the close reaches our end
        const platform::PeerOwner owner = platform::lookUpPeerOwner(acceptOne(), listening());
        EXPECT_EQ(owner.status, PeerOwnerStatus::Gone);
        EXPECT_EQ(owner.error.text, c.reason);
        EXPECT_EQ(owner.ownUid, geteuid());
    }
}

TEST_F(PeerOwnerOnLoopback, ConnectionOfAnotherUserCarriesItsUid) {
    if (geteuid() != 0) GTEST_SKIP() << "a client of another uid needs root";
    const uid_t nobody = 65534;
    // The pipe tells the parent when the child has connected, so the accept and the lookup happen
    // only once the connection exists under the other uid.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The socket takes the uid of the process that creates it.
        close(ready[0]);
        // The group is changed before the user, because after setuid the process could no longer
        // change its group. Each exit code marks the step that failed.
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
        char done = 1;
        if (write(ready[1], &done, 1) != 1) _exit(4);
        // Held open until the parent has looked it up and closes the pipe.
        char ignored;
        while (read(client, &ignored, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    const int accepted = acceptOne();
    const platform::PeerOwner owner = platform::lookUpPeerOwner(accepted, listening());
    // The lookup result is already captured. Shutting down the accepted end gives the child's read
    // an end of file, so waitpid can return.
    shutdown(accepted, SHUT_RDWR);  // lets the child's read end
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(owner.status, PeerOwnerStatus::OtherUser) << owner.error.text;
    EXPECT_EQ(owner.peerUid, nobody);
    EXPECT_EQ(owner.ownUid, 0u);
}

}  // namespace
