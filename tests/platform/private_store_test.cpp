// The store of used start links relies on these: a lock that excludes every
// other holder (other processes, and other opens in this one), and a file
// replaced whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.h"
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
    platform::SystemError error;
    ASSERT_EQ(first.tryLock(path, error), platform::FileLock::Attempt::Locked);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(second.tryLock(path, error), platform::FileLock::Attempt::Busy);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_EQ(second.tryLock(path, error), platform::FileLock::Attempt::Locked);
    {
        // The destructor releases too.
        platform::FileLock scoped;
        second.release();
        ASSERT_EQ(scoped.tryLock(path, error), platform::FileLock::Attempt::Locked);
        EXPECT_EQ(first.tryLock(path, error), platform::FileLock::Attempt::Busy);
    }
    EXPECT_EQ(first.tryLock(path, error), platform::FileLock::Attempt::Locked);
}

// A lock file that a cleaning tool deletes while it is held, and that the
// next process makes again, must not let two holders in. Windows lets
// nobody delete it while it is open; POSIX does, and then the first lock
// no longer counts.
TEST(FileLock, ALockFileTakenAwayWhileHeldLetsNoSecondHolderIn) {
    TempFolder folder;
    const std::string path = folder / "links.lock";
    platform::FileLock first, second;
    platform::SystemError error;
    ASSERT_EQ(first.tryLock(path, error), platform::FileLock::Attempt::Locked);
    EXPECT_TRUE(first.isHeldFileAt(path));
    EXPECT_FALSE(first.isHeldFileAt(folder / "other.lock"));
    EXPECT_FALSE(second.isHeldFileAt(path));

    std::error_code code;
    const bool removed = fs::remove(path, code);
    const platform::FileLock::Attempt attempt = second.tryLock(path, error);
    const bool firstCounts = first.isHeldFileAt(path);
    const bool secondCounts = attempt == platform::FileLock::Attempt::Locked && second.isHeldFileAt(path);
    EXPECT_NE(firstCounts, secondCounts) << "removed: " << removed;
    if (removed) {
        EXPECT_TRUE(secondCounts);
    } else {
        EXPECT_EQ(attempt, platform::FileLock::Attempt::Busy);
        EXPECT_TRUE(firstCounts);
    }
}

TEST(FileLock, AFolderThatIsNotThereFailsWithTheSystemsReason) {
    TempFolder folder;
    platform::FileLock lock;
    platform::SystemError error;
    EXPECT_EQ(lock.tryLock(folder / "missing" + std::string(1, fs::path::preferred_separator) + "links.lock", error),
              platform::FileLock::Attempt::Failed);
    EXPECT_EQ(error.kind, platform::ErrorKind::NotFound) << error.number << " " << error.text;
    EXPECT_FALSE(error.text.empty());
}

TEST(ReplaceFileWhole, WritesNewAndReplacesOldLeavingNothingBeside) {
    TempFolder folder;
    const std::string path = folder / "store";
    platform::SystemError error;
    ASSERT_TRUE(platform::replaceFileWhole(path, "first\n", error)) << error.text;
    EXPECT_EQ(read(path), "first\n");
    const std::string bigger(100000, 'x');
    ASSERT_TRUE(platform::replaceFileWhole(path, bigger, error));
    EXPECT_EQ(read(path), bigger);
    ASSERT_TRUE(platform::replaceFileWhole(path, "short", error));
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
    platform::SystemError error;
    ASSERT_TRUE(platform::replaceFileWhole(path, "kept", error)) << error.text;
    // A folder where the temporary file would go: it cannot be written, and
    // the system says why.
    fs::create_directory(path + ".new");
    EXPECT_FALSE(platform::replaceFileWhole(path, "lost", error));
    EXPECT_NE(error.number, 0);
    EXPECT_FALSE(error.text.empty());
    EXPECT_EQ(read(path), "kept");
}

TEST(MoveAndRemove, MoveReplacesTheTarget) {
    TempFolder folder;
    const std::string from = folder / "store", to = folder / "store.unreadable";
    platform::SystemError error;
    ASSERT_TRUE(platform::replaceFileWhole(from, "new", error));
    ASSERT_TRUE(platform::replaceFileWhole(to, "old", error));
    EXPECT_TRUE(platform::moveFileReplacing(from, to, error)) << error.text;
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read(to), "new");
    EXPECT_FALSE(platform::moveFileReplacing(from, to, error));
    EXPECT_EQ(error.kind, platform::ErrorKind::NotFound) << error.number << " " << error.text;
    EXPECT_TRUE(platform::removeFile(to, error));
    EXPECT_FALSE(fs::exists(to));
}

}  // namespace
