// Machine-wide settings live below /etc.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine_config.h"

namespace {

// machineConfigFolder must succeed and give exactly "/etc", with no trailing slash.
TEST(MachineConfig, FolderIsEtc) {
    std::string folder;
    platform::SystemError error;
    ASSERT_TRUE(platform::machineConfigFolder(folder, error));
    EXPECT_EQ(folder, "/etc");
}

}  // namespace
