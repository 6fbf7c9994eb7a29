// The owner of a loopback peer, asked of the Linux kernel through
// NETLINK_SOCK_DIAG: one exact lookup of the connection's address pair per
// connection. SO_PEERCRED gives nothing for TCP (uid -1), and reading
// /proc/net/tcp costs a hundred times more and grows with every connection
// on the machine.
#include "platform/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/error.h"

namespace platform {

namespace {

// The one netlink socket of the process; -1 until opened.
int diagSocket = -1;
// The launcher's own uid, read once: it never changes its user, and each
// connection would otherwise cost one more system call.
uid_t launcherUid = 0;
std::uint32_t lastSequence = 0;

// The kernel answers within the send; the bound only guards against a reply
// that never comes, so a connection is never held up for long.
constexpr long REPLY_TIMEOUT_US = 100 * 1000;

// One end of a TCP connection over IPv4: address and port in network order.
struct End {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

enum class Lookup { Found, NoSuchSocket, Failed };
struct Found {
    std::uint32_t uid = 0;
    std::uint32_t inode = 0;
};

[[gnu::cold]] SystemError failure(const char* step, int number) {
    SystemError error = posix::errorFrom(number);
    error.text = std::string(step) + ": " + error.text;
    return error;
}

// Asks for the TCP socket whose own end is local and whose far end is
// remote. An IPv6 socket connected to ::ffff:127.0.0.1 is found by this IPv4
// query too: the kernel keeps it in the IPv4 table.
Lookup querySocket(const End& local, const End& remote, Found& found, SystemError& error) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query;
    std::memset(&query, 0, sizeof query);
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = ++lastSequence;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = local.port;
    query.request.id.idiag_dport = remote.port;
    query.request.id.idiag_src[0] = local.address;
    query.request.id.idiag_dst[0] = remote.address;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(diagSocket, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof query)) {
        error = failure("netlink query", sent < 0 ? errno : EMSGSIZE);
        return Lookup::Failed;
    }

    // A reply to an earlier query that was given up on is skipped by its
    // sequence number, and the next one read; the receive bound ends the wait.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t received = ::recv(diagSocket, buffer, sizeof buffer, 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            error = failure("netlink reply", errno);
            return Lookup::Failed;
        }
        int left = static_cast<int>(received);
        for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_seq != query.header.nlmsg_seq) continue;
            if (message->nlmsg_type == NLMSG_ERROR && message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int number = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
                if (number == ENOENT) return Lookup::NoSuchSocket;
                error = failure("netlink lookup", number);
                return Lookup::Failed;
            }
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                error = failureWithoutNumber("netlink reply: not a socket record");
                return Lookup::Failed;
            }
            // The record comes in the family of the socket found, not the
            // one asked: an IPv6 client on ::ffff:127.0.0.1 answers with an
            // IPv6 record. Only its owner and inode matter here.
            const inet_diag_msg* record = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            found.uid = record->idiag_uid;
            found.inode = record->idiag_inode;
            return Lookup::Found;
        }
    }
}

PeerOwner gone(PeerOwner owner, const char* why) {
    owner.status = PeerOwnerStatus::Gone;
    owner.error = failureWithoutNumber(why);
    return owner;
}

// The far end of a connection; false when it has none (it reset before the
// accept) or it is not IPv4.
bool peerOf(int descriptor, End& end) {
    sockaddr_in address;
    socklen_t length = sizeof address;
    std::memset(&address, 0, sizeof address);
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) < 0) return false;
    if (address.sin_family != AF_INET) return false;
    end.address = address.sin_addr.s_addr;
    end.port = address.sin_port;
    return true;
}

}  // namespace

OwnerLookupOpening openPeerOwnerLookup() {
    OwnerLookupOpening opening;
    if (diagSocket >= 0) {
        opening.status = OwnerLookupStart::Ready;
        return opening;
    }
    const int s = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (s < 0) {
        opening.status = OwnerLookupStart::Unavailable;
        opening.error = failure("netlink socket", errno);
        return opening;
    }
    timeval limit{0, REPLY_TIMEOUT_US};
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0) {
        opening.status = OwnerLookupStart::Unavailable;
        opening.error = failure("netlink socket time-out", errno);
        ::close(s);
        return opening;
    }
    diagSocket = s;
    launcherUid = ::geteuid();
    opening.status = OwnerLookupStart::Ready;
    return opening;
}

PeerOwner lookUpPeerOwner(Socket connection, const Ipv4Endpoint& local) {
    PeerOwner owner;
    if (diagSocket < 0) {
        owner.ownUid = static_cast<std::uint32_t>(::geteuid());
        owner.error = failureWithoutNumber("netlink socket not open");
        return owner;
    }
    owner.ownUid = static_cast<std::uint32_t>(launcherUid);
    const int descriptor = static_cast<int>(connection);
    End ours;
    ours.address = htonl(local.address);
    ours.port = htons(local.port);
    End theirs;
    // A client that reset before the accept leaves a socket with no peer.
    if (!peerOf(descriptor, theirs)) return gone(owner, "peer gone: not connected");

    Found found;
    const Lookup lookup = querySocket(theirs, ours, found, owner.error);
    if (lookup == Lookup::Failed) return owner;
    if (lookup == Lookup::NoSuchSocket) {
        // The kernel says "no such socket" also when it has no lookup for
        // TCP: only if it finds our own end is the peer really gone.
        Found self;
        const Lookup own = querySocket(ours, theirs, self, owner.error);
        if (own == Lookup::Found) return gone(owner, "peer gone: no such socket");
        if (own == Lookup::NoSuchSocket)
            owner.error = failureWithoutNumber("netlink lookup: the kernel finds neither end");
        return owner;
    }
    // A socket closed before the accept has no inode left; one in TIME_WAIT
    // also reports uid 0, which must not pass for root.
    if (found.inode == 0) return gone(owner, "peer gone: closed before the accept");
    owner.peerUid = found.uid;
    owner.status = found.uid == owner.ownUid ? PeerOwnerStatus::SameUser : PeerOwnerStatus::OtherUser;
    return owner;
}

}  // namespace platform
