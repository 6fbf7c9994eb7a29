// Machine-wide settings live in the common application-data folder.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine_config.h"

namespace {

TEST(MachineConfig, FolderIsTheCommonApplicationDataFolder) {
    std::string folder;
    platform::SystemError error;
    ASSERT_TRUE(platform::machineConfigFolder(folder, error)) << error.text;
    EXPECT_EQ(folder.substr(folder.size() - 11), "ProgramData") << folder;
}

}  // namespace
