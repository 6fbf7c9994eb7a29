// What the owner check costs per connection: times the lookup of one
// loopback connection, first alone, then with many other connections open,
// through the launcher's own platform layer.
//
//   owner_lookup [LOOKUPS [OTHER_CONNECTIONS]]     defaults 100000 and 1000
//
// Run it in a network namespace of its own (unshare -n, lo up) or beside
// anything: it binds an ephemeral port on 127.0.0.1. Under a sandbox that
// refuses netlink it times the lookups that fail, which is the cost of the
// check when it is off.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/peer_owner.h"

namespace {

double seconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// A connection to the listener: the client's descriptor and the accepted one.
bool connectPair(int listener, const sockaddr_in& address, int& client, int& accepted) {
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) return false;
    accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted >= 0;
}

// Times lookups of connection; false when one gave an unexpected answer.
bool timeLookups(int connection, const platform::Ipv4Endpoint& local, long lookups, const char* label) {
    const platform::PeerOwner first = platform::lookUpPeerOwner(connection, local);
    const double wallStart = seconds(CLOCK_MONOTONIC);
    const double cpuStart = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (long i = 0; i < lookups; ++i) {
        if (platform::lookUpPeerOwner(connection, local).status != first.status) {
            std::fprintf(stderr, "lookup %ld answered differently from the first\n", i);
            return false;
        }
    }
    const double wall = seconds(CLOCK_MONOTONIC) - wallStart;
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    const char* status = first.status == platform::PeerOwnerStatus::SameUser ? "same user" : "unavailable";
    std::printf("%-36s %8ld lookups (%s): %6.2f us wall, %6.2f us CPU per lookup\n", label, lookups, status,
                wall * 1e6 / lookups, cpu * 1e6 / lookups);
    return first.status == platform::PeerOwnerStatus::SameUser ||
           first.status == platform::PeerOwnerStatus::Unavailable;
}

}  // namespace

int main(int argc, char** argv) {
    const long lookups = argc > 1 ? std::atol(argv[1]) : 100000;
    const long others = argc > 2 ? std::atol(argv[2]) : 1000;
    if (lookups <= 0 || others < 0) {
        std::fprintf(stderr, "usage: owner_lookup [LOOKUPS [OTHER_CONNECTIONS]]\n");
        return 2;
    }

    // Two descriptors per other connection.
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        listen(listener, 4096) < 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        std::perror("listener on 127.0.0.1");
        return 2;
    }

    const platform::Ipv4Endpoint local{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};

    const platform::OwnerLookupOpening opening = platform::openPeerOwnerLookup();
    if (opening.status != platform::OwnerLookupStart::Ready)
        std::printf("owner lookup unavailable: %s\n", opening.error.text.c_str());

    int client, accepted;
    if (!connectPair(listener, address, client, accepted)) {
        std::perror("connection to time");
        return 2;
    }
    if (!timeLookups(accepted, local, lookups, "alone")) return 1;

    std::vector<int> open;
    for (long i = 0; i < others; ++i) {
        int c, a;
        if (!connectPair(listener, address, c, a)) {
            std::perror("other connection");
            return 2;
        }
        open.push_back(c);
        open.push_back(a);
    }
    char label[64];
    std::snprintf(label, sizeof label, "with %ld other connections open", others);
    if (!timeLookups(accepted, local, lookups, label)) return 1;

    for (int descriptor : open) close(descriptor);
    close(client);
    close(accepted);
    close(listener);
    return 0;
}
