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

void expectFolderName(const std::string& path) {
    EXPECT_FALSE(path.empty());
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    if (!path.empty() && path != "/") {
        EXPECT_NE(path.back(), platform::pathSeparator()) << path;
    }
}

TEST(KnownFolders, UserFoldersAndProgramFoldersAreAbsoluteWithoutATrailingSeparator) {
    std::string data, config;
    ASSERT_TRUE(platform::userDataFolder(data));
    expectFolderName(data);
    ASSERT_TRUE(platform::userConfigFolder(config));
    expectFolderName(config);

    const std::vector<std::string> programs = platform::programFolders();
    ASSERT_FALSE(programs.empty());
    for (const std::string& folder : programs) expectFolderName(folder);
}

class MakeDirectories : public ::testing::Test {
protected:
    TempFolder root;
    std::string below(std::initializer_list<const char*> names) const {
        std::string path = root.path().string();
        for (const char* name : names) path += platform::pathSeparator() + std::string(name);
        return path;
    }
};

TEST_F(MakeDirectories, CreatesMissingParentsAndAcceptsWhatExists) {
    const std::string deep = below({"a", "b", "c"});
    ASSERT_TRUE(platform::makeDirectories(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(platform::makeDirectories(deep));
    EXPECT_TRUE(platform::makeDirectories(below({"a"})));
    EXPECT_TRUE(platform::makeDirectories(root.path().string()));
    // A doubled or trailing separator names the same folders.
    const std::string sep(1, platform::pathSeparator());
    ASSERT_TRUE(platform::makeDirectories(below({"d"}) + sep + sep + "e" + sep));
    EXPECT_TRUE(fs::is_directory(below({"d", "e"})));
}

TEST_F(MakeDirectories, FailsWhereAFileIsInTheWay) {
    std::ofstream(below({"file"})) << "x";
    EXPECT_FALSE(platform::makeDirectories(below({"file"})));
    EXPECT_FALSE(platform::makeDirectories(below({"file", "sub"})));
    EXPECT_FALSE(platform::makeDirectories(""));
}

}  // namespace
