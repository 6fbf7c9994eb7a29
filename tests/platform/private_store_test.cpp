// The store of used start links relies on these: a lock that excludes every
// other holder (other processes, and other opens in this one), and a file
// replaced whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/private_store.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileLock, ExcludesAnotherHolderUntilReleased) {
    TempFolder folder;
    const std::string path = folder / "links.lock";
    platform::FileLock first, second;
    ASSERT_EQ(first.tryLock(path), platform::FileLock::Attempt::Locked);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(second.tryLock(path), platform::FileLock::Attempt::Busy);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_EQ(second.tryLock(path), platform::FileLock::Attempt::Locked);
    {
        // The destructor releases too.
        platform::FileLock scoped;
        second.release();
        ASSERT_EQ(scoped.tryLock(path), platform::FileLock::Attempt::Locked);
        EXPECT_EQ(first.tryLock(path), platform::FileLock::Attempt::Busy);
    }
    EXPECT_EQ(first.tryLock(path), platform::FileLock::Attempt::Locked);
}

TEST(FileLock, AFolderThatIsNotThereFails) {
    TempFolder folder;
    platform::FileLock lock;
    EXPECT_EQ(lock.tryLock(folder / "missing" + std::string(1, fs::path::preferred_separator) + "links.lock"),
              platform::FileLock::Attempt::Failed);
}

TEST(ReplaceFileWhole, WritesNewAndReplacesOldLeavingNothingBeside) {
    TempFolder folder;
    const std::string path = folder / "store";
    ASSERT_TRUE(platform::replaceFileWhole(path, "first\n"));
    EXPECT_EQ(read(path), "first\n");
    const std::string bigger(100000, 'x');
    ASSERT_TRUE(platform::replaceFileWhole(path, bigger));
    EXPECT_EQ(read(path), bigger);
    ASSERT_TRUE(platform::replaceFileWhole(path, "short"));
    EXPECT_EQ(read(path), "short");
    // Only the file itself: no temporary file stays behind.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(ReplaceFileWhole, FailureKeepsTheOldContent) {
    TempFolder folder;
    const std::string path = folder / "store";
    ASSERT_TRUE(platform::replaceFileWhole(path, "kept"));
    // A folder where the temporary file would go: it cannot be written.
    fs::create_directory(path + ".new");
    EXPECT_FALSE(platform::replaceFileWhole(path, "lost"));
    EXPECT_EQ(read(path), "kept");
}

TEST(MoveAndRemove, MoveReplacesTheTargetAndRemoveIsSureOfAMissingFile) {
    TempFolder folder;
    const std::string from = folder / "store", to = folder / "store.unreadable";
    ASSERT_TRUE(platform::replaceFileWhole(from, "new"));
    ASSERT_TRUE(platform::replaceFileWhole(to, "old"));
    EXPECT_TRUE(platform::moveFileReplacing(from, to));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read(to), "new");
    EXPECT_FALSE(platform::moveFileReplacing(from, to));
    EXPECT_TRUE(platform::removeFile(to));
    EXPECT_FALSE(fs::exists(to));
    EXPECT_TRUE(platform::removeFile(to));
}

}  // namespace
