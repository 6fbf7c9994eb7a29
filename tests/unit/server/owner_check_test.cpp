// Only the launcher's own user: the owner check on each connection the
// loop accepts, before anything of it is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "protocol/launcher_address.h"
#include "unit/server/loop_fixture.h"

namespace zwl {

namespace {

using namespace looptest;

// The 403 answer that a refused connection receives before it is closed; the tests compare what
// was sent to the socket with it byte for byte.
const std::string FORBIDDEN = "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n";

// Builds the result the fake lookup returns for a socket. The launcher's own uid is always 1000,
// so SameUser with 1000 passes and OtherUser with 1001 is refused. The reason becomes the error
// text that the log repeats for Gone and Unavailable.
platform::PeerOwner ownedBy(platform::PeerOwnerStatus status, std::uint32_t peerUid,
                            const char* reason = "") {
    platform::PeerOwner owner;
    owner.status = status;
    owner.peerUid = peerUid;
    owner.ownUid = 1000;
    owner.error = platform::failureWithoutNumber(reason);
    return owner;
}

TEST_F(Loop, ConnectionOfAnotherUserOrOfAPeerGoneIsRefusedUnreadAndTakesNoSlot) {
    struct Case {
        platform::PeerOwner owner;
        std::string line;
    };
    // These are two ways to be refused: another uid, logged with its number, and a peer that
    // closed before its owner could be read, logged as "uid unknown" with the platform's reason.
    const std::vector<Case> cases = {
        {ownedBy(platform::PeerOwnerStatus::OtherUser, 1001),
         "  xxx: connection from 127.0.0.1:50001 refused: uid 1001, not the launcher's uid 1000\n"},
        {ownedBy(platform::PeerOwnerStatus::Gone, 0, "peer gone: closed before the accept"),
         "  xxx: connection from 127.0.0.1:50001 refused: uid unknown (peer gone: closed before the accept), "
         "not the launcher's uid 1000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // startOver gives each case a fresh server and script, and forgetTheLastCase then clears
        // what the fake recorded, so the lookups and sends checked below belong to this case
        // alone.
        startOver();
        forgetTheLastCase();
        std::vector<std::string> events;
        // Only 201 is refused; 200 belongs to the launcher's user, so it is accepted and kept
        // waiting for the rest of its request.
        fake::state().lookUpPeerOwner = [&](Socket s) {
            return s == 201 ? c.owner : ownedBy(platform::PeerOwnerStatus::SameUser, 1000);
        };
        // What reached the socket when it was closed, and whether its
        // sending side was shut first; until the end of the script.
        fake::state().closeSocket = [this, &events](Socket s) {
            // Closes that come from the server's own end, after the last failed wait, are left
            // out, so events holds the refusal and nothing else.
            if (atEnd.reached) return;
            events.push_back(
                std::to_string(s) + " closed after \"" + fake::state().sent[s] + "\"" +
                (fake::state().sendingShut == std::vector<Socket>{s} ? " and its end of data" : ""));
        };
        // One client waits for the rest of its request, then the other
        // user's client comes, with the quit word already sent.
        connection(200, 50000);
        incoming[200] = {bytes("GET /getAppStatus")};
        connection(201, 50001);
        incoming[201] = {bytes("_Wr8p_")};
        // Wait 1 accepts 200, wait 2 reads its unfinished head, wait 3 accepts 201 and refuses it
        // in that pass, and wait 4 times out. The next wait ends the script with only 200 in the
        // table.
        script = {acceptStep(), {0, {200}}, acceptStep(), {0, {}}};
        runScript();

        EXPECT_EQ(events,
                  std::vector<std::string>{"201 closed after \"" + FORBIDDEN + "\" and its end of data"});
        // The quit word queued for 201 is never received, so a refused client cannot end the
        // server.
        EXPECT_EQ(receives[201], 0) << "nothing it sent is read";
        // Both connections are looked up, in the order they were accepted, including the one that
        // is served.
        EXPECT_EQ(fake::state().ownerLookups, (std::vector<Socket>{200, 201}));
        EXPECT_EQ(atEnd.clients, 1);
        EXPECT_EQ(masters.back(), (std::vector<Socket>{LISTENER, 200}));
        EXPECT_EQ(atEnd.log, std::string(STAMP) + "Conn. 127.0.0.1:50000\n" + c.line);
    }
}

// With 63 clients of the same user in the table, the 64th connection, 263, is another user's. It
// is refused rather than given the slot of the longest-waiting client, so the table keeps 63 and
// only 263 is closed.
TEST_F(Loop, FullTableGivesNoSlotToAnotherUsersConnection) {
    fake::state().lookUpPeerOwner = [](Socket s) {
        return ownedBy(s == 263 ? platform::PeerOwnerStatus::OtherUser : platform::PeerOwnerStatus::SameUser,
                       s == 263 ? 1001 : 1000);
    };
    for (int i = 0; i < 64; ++i) {
        connection(200 + i, 40000 + i);
        script.push_back(acceptStep());
    }
    runScript();
    EXPECT_EQ(atEnd.clients, 63);
    EXPECT_EQ(atEnd.closed, std::vector<Socket>{263}) << "no waiting client gives way to it";
    EXPECT_EQ(fake::state().sent[263], FORBIDDEN);
}

// A lookup that reports Unavailable does not refuse the connection: both clients are answered.
TEST_F(Loop, OwnerLookupThatCannotBeMadeServesAndSaysWhyOnce) {
    fake::state().lookUpPeerOwner = [](Socket) {
        return ownedBy(platform::PeerOwnerStatus::Unavailable, 0, "netlink reply: fake error 11");
    };
    connection(200, 50000);
    connection(201, 50001);
    incoming[200] = {bytes(STATUS_REQUEST)};
    incoming[201] = {bytes(STATUS_REQUEST)};
    script = {acceptStep(), {0, {200}}, acceptStep(), {0, {201}}};
    runScript();

    EXPECT_EQ(fake::state().sent[200], OK_ANSWER);
    EXPECT_EQ(fake::state().sent[201], OK_ANSWER);
    EXPECT_EQ(fake::state().ownerLookups, (std::vector<Socket>{200, 201}))
        << "each connection is asked about";
    const std::string why =
        "  xxx: peer owner check unavailable, every local user is served: netlink reply: fake error 11\n";
    const std::string& contents = atEnd.log;
    // find and rfind agree only when the reason occurs at most once, although it was reported for
    // both connections.
    EXPECT_EQ(contents.find(why), contents.rfind(why)) << contents;
    // The reason comes first in the log, before the first connection's "Conn." line.
    EXPECT_EQ(contents.find(why + STAMP + "Conn. 127.0.0.1:50000\n"), 0u) << contents;
}

TEST_F(Loop, OwnerCheckWithoutALookupServesEveryoneUnasked) {
    struct Case {
        platform::OwnerLookupOpening opening;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {{platform::OwnerLookupStart::Unavailable,
          platform::failureWithoutNumber("netlink socket: fake error 13")},
         "  xxx: peer owner check unavailable, every local user is served: netlink socket: fake error 13\n"},
        // A platform that has never had the check says nothing about it.
        {{platform::OwnerLookupStart::NotOffered, platform::failureWithoutNumber("not offered")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opening.error.text);
        forgetTheLastCase();
        // This is set before startOver because the server opens the check as it starts; what it
        // logs then ends up in startLog.
        fake::state().openPeerOwnerLookup = [&c] { return c.opening; };
        startOver();  // the check is opened as the server starts
        // Every lookup would refuse, so an empty ownerLookups together with an answered client
        // shows that no lookup was made.
        fake::state().lookUpPeerOwner = [](Socket) {
            return ownedBy(platform::PeerOwnerStatus::OtherUser, 1001);
        };
        connection(200, 50000);
        incoming[200] = {bytes(STATUS_REQUEST)};
        script = {acceptStep(), {0, {200}}};
        runScript();

        EXPECT_EQ(fake::state().sent[200], OK_ANSWER);
        EXPECT_TRUE(fake::state().ownerLookups.empty());
        const std::string listening = "  Server listening on port: 5560\n\n";
        // The start log begins with the listening line, then the reason when there is one, then
        // the stamp of whatever comes next.
        EXPECT_EQ(startLog.substr(0, listening.size() + c.lines.size() + std::strlen(STAMP)),
                  listening + c.lines + STAMP)
            << startLog;
    }
}

TEST_F(Loop, OwnerLookupIsHandedTheListenersAddress) {
    // The connection's own end: with any other address the system finds no
    // socket, and the check would be off for every connection.
    fake::state().lookUpPeerOwner = [](Socket) {
        return ownedBy(platform::PeerOwnerStatus::OtherUser, 1001);
    };
    connection(200, 50000);
    incoming[200] = {bytes(STATUS_REQUEST)};
    // The single accept step refuses the client in its own pass, so it is never waited on or read.
    script = {acceptStep()};
    runScript();

    // The lookup receives the loopback address and the launcher's port as the connection's local
    // end.
    ASSERT_EQ(fake::state().ownerLookupEnds.size(), 1u);
    EXPECT_EQ(fake::state().ownerLookupEnds[0].address, platform::LOOPBACK_ADDRESS);
    EXPECT_EQ(fake::state().ownerLookupEnds[0].port, LAUNCHER_PORT);
    EXPECT_EQ(fake::state().sent[200], FORBIDDEN);
    EXPECT_EQ(receives[200], 0);
}

}  // namespace

}  // namespace zwl
