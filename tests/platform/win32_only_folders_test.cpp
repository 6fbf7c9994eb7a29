// What only the Windows backend's folders have: the shell's known folders,
// backslashes, and paths that begin with a drive.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The size check comes first so that text.size() - end.size() can never wrap around as an unsigned
// value. For example, text "ab" with end "abc" returns false at once.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// programs[0] and programs[1] are checked against different endings, so order matters. "\\Program
// Files (x86)" does not end in "\\Program Files", so the two checks cannot both pass on the same
// folder.
TEST(Win32KnownFolders, RoamingDataForBothAndTheProgramFoldersThe32BitOneFirst) {
    std::string data, config;
    platform::SystemError error;
    ASSERT_TRUE(platform::userDataFolder(data, error)) << error.text;
    EXPECT_TRUE(endsWith(data, "\\AppData\\Roaming")) << data;
    EXPECT_TRUE(fs::is_directory(data)) << data;
    ASSERT_TRUE(platform::userConfigFolder(config, error)) << error.text;
    EXPECT_EQ(config, data);

    const std::vector<std::string> programs = platform::programFolders();
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_TRUE(endsWith(programs[0], "\\Program Files (x86)")) << programs[0];
    EXPECT_TRUE(endsWith(programs[1], "\\Program Files")) << programs[1];
    for (const std::string& folder : programs) EXPECT_TRUE(fs::is_directory(folder)) << folder;
}

TEST(Win32KnownFolders, PathShape) {
    EXPECT_EQ(platform::pathSeparator(), '\\');
    EXPECT_STREQ(platform::executableSuffix(), ".exe");
}

TEST(Win32MakeDirectories, TakesEitherSlashAndBeginsBelowTheDrive) {
    TempFolder root;
    const std::string base = root.path().string();
    // For a base like "C:\\Users\\...", substr(1, 2) is ":\\". This is what lets base.substr(0, 3)
    // below be the drive root "C:\\".
    ASSERT_EQ(base.substr(1, 2), ":\\") << base;
    platform::SystemError error;
    // Backslashes and a forward slash are mixed in one path on purpose, and all three levels must
    // be created.
    ASSERT_TRUE(platform::makeDirectories(base + "\\one\\two/three", error)) << error.text;
    EXPECT_TRUE(fs::is_directory(root.path() / "one" / "two" / "three"));
    // The drive's root exists; nothing is made for it.
    EXPECT_TRUE(platform::makeDirectories(base.substr(0, 3), error)) << error.text;
}

}  // namespace
