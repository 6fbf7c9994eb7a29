// Windows offers no owner lookup of its own yet (docs/threat-model.md
// says why and what a lookup there would take): the server must hear that it
// is not offered, so that it neither logs a fault at every start nor refuses
// the pages of the only user there is.
#include <gtest/gtest.h>

#include "platform/peer_owner.h"

namespace {

TEST(Win32PeerOwner, LookupIsNotOffered) {
    EXPECT_EQ(platform::openPeerOwnerLookup().status, platform::OwnerLookupStart::NotOffered);
}

}  // namespace
