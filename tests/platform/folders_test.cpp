// Known folders and the shape of paths, on the real system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Checks the shape each known folder must have: not empty, absolute, and not ending in the
// platform separator. The root "/" alone is exempt, since its only character is the separator. The
// empty check also guards back(), which an empty string cannot answer.
void expectFolderName(const std::string& path) {
    EXPECT_FALSE(path.empty());
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    if (!path.empty() && path != "/") {
        EXPECT_NE(path.back(), platform::pathSeparator()) << path;
    }
}

TEST(KnownFolders, UserFoldersAndProgramFoldersAreAbsoluteWithoutATrailingSeparator) {
    std::string data, config;
    platform::SystemError error;
    ASSERT_TRUE(platform::userDataFolder(data, error)) << error.text;
    expectFolderName(data);
    ASSERT_TRUE(platform::userConfigFolder(config, error)) << error.text;
    expectFolderName(config);

    // An empty list fails at once, and each folder in the list, not only the first, must pass the
    // same shape check.
    const std::vector<std::string> programs = platform::programFolders();
    ASSERT_FALSE(programs.empty());
    for (const std::string& folder : programs) expectFolderName(folder);
}

class MakeDirectories : public ::testing::Test {
protected:
    TempFolder root;
    // Joins the temporary root and each name with the platform separator, so below({"a", "b"})
    // gives root + sep + "a" + sep + "b", with no separator at the end.
    std::string below(std::initializer_list<const char*> names) const {
        std::string path = root.path().string();
        for (const char* name : names) path += platform::pathSeparator() + std::string(name);
        return path;
    }
};

TEST_F(MakeDirectories, CreatesMissingParentsAndAcceptsWhatExists) {
    const std::string deep = below({"a", "b", "c"});
    platform::SystemError error;
    ASSERT_TRUE(platform::makeDirectories(deep, error)) << error.text;
    EXPECT_TRUE(fs::is_directory(deep));
    // Repeating the call on a folder that now exists, on one of its parents and on the root itself
    // must each succeed: an existing directory counts as done, not as a failure.
    EXPECT_TRUE(platform::makeDirectories(deep, error));
    EXPECT_TRUE(platform::makeDirectories(below({"a"}), error));
    EXPECT_TRUE(platform::makeDirectories(root.path().string(), error));
    // A doubled or trailing separator names the same folders.
    const std::string sep(1, platform::pathSeparator());
    ASSERT_TRUE(platform::makeDirectories(below({"d"}) + sep + sep + "e" + sep, error)) << error.text;
    EXPECT_TRUE(fs::is_directory(below({"d", "e"})));
}

// Each failure comes with the system's reason: a log line that says only
// "cannot be made" leaves the user guessing.
TEST_F(MakeDirectories, FailsWhereAFileIsInTheWayAndSaysWhy) {
    // A plain file stands where a folder would go, so the path itself and a path through it cannot
    // be made; the empty path is a third case that needs no file.
    std::ofstream(below({"file"})) << "x";
    for (const std::string& path : {below({"file"}), below({"file", "sub"}), std::string()}) {
        SCOPED_TRACE(path);
        platform::SystemError error;
        EXPECT_FALSE(platform::makeDirectories(path, error));
        EXPECT_NE(error.number, 0) << error.text;
        EXPECT_FALSE(error.text.empty());
    }
}

}  // namespace
