// The machine-wide key file counts only when root alone can change it and
// its folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine_config.h"
#include "temp_folder.h"

namespace {

TEST(MachineConfig, FolderIsEtc) {
    std::string folder;
    platform::SystemError error;
    ASSERT_TRUE(platform::machineConfigFolder(folder, error));
    EXPECT_EQ(folder, "/etc");
}

TEST(MachineConfig, OnlyAFileAndFolderThatRootAloneCanChangeCount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to root and to others";
    TempFolder root;
    const std::string folder = root / "zanfiro";
    const std::string file = folder + "/start-keys.pem";

    struct Case {
        const char* name;
        mode_t folderMode, fileMode;
        uid_t folderOwner, fileOwner;
        platform::AdminOnly expected;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"root's, 0755 and 0644", 0755, 0644, 0, 0, platform::AdminOnly::Yes, ""},
        {"root's, 0700 and 0600", 0700, 0600, 0, 0, platform::AdminOnly::Yes, ""},
        {"file writable by its group", 0755, 0664, 0, 0, platform::AdminOnly::No, file + " is writable by group or others"},
        {"file writable by all", 0755, 0666, 0, 0, platform::AdminOnly::No, file + " is writable by group or others"},
        {"folder writable by all", 0777, 0644, 0, 0, platform::AdminOnly::No, folder + " is writable by group or others"},
        {"folder writable by all, sticky", 01777, 0644, 0, 0, platform::AdminOnly::No,
         folder + " is writable by group or others"},
        {"file owned by a user", 0755, 0644, 0, 1000, platform::AdminOnly::No, file + " is not owned by root"},
        {"folder owned by a user", 0755, 0644, 1000, 0, platform::AdminOnly::No, folder + " is not owned by root"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        std::ofstream(file) << "-----BEGIN PUBLIC KEY-----\n";
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, 0), 0);
        std::string why;
        EXPECT_EQ(platform::writableOnlyByAdministrators(file, why), c.expected) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }

    // A link could be pointed at a file of the user's own.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::ofstream(root / "elsewhere.pem") << "x";
    std::filesystem::create_symlink(root / "elsewhere.pem", file);
    std::string why;
    EXPECT_EQ(platform::writableOnlyByAdministrators(file, why), platform::AdminOnly::No);
    EXPECT_EQ(why, file + " is not a regular file");

    std::filesystem::remove(file);
    EXPECT_EQ(platform::writableOnlyByAdministrators(file, why), platform::AdminOnly::Missing);
}

}  // namespace
