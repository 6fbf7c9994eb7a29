// File stamps on the real system: the same while nothing changes, another
// for each change a reader of the file cares about, and none for what a
// reader does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "native.h"
#include "platform/file.h"
#include "platform/trusted_file.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::FileLook;
using platform::FileStamp;
using platform::Keeper;

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A stamp taken within a few seconds of a change holds the moment it was
// taken; after this long a file's stamp says only what the file is.
void letTimesSettle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
}

// The stamp of path, plain or as a machine-wide file; FileLook::Stamped
// expected.
FileStamp stampOf(const std::string& path, bool trusted = false) {
    FileStamp stamp;
    platform::SystemError error;
    const FileLook look = trusted ? platform::stampTrustedFile(path, Keeper::Administrators, stamp, error)
                                  : platform::stampFile(path, stamp, error);
    EXPECT_EQ(look, FileLook::Stamped) << path << ": " << error.text;
    EXPECT_FALSE(stamp.bytes.empty());
    return stamp;
}

TEST(FileStamp, NoFileNoStamp) {
    TempFolder root;
    FileStamp stamp;
    platform::SystemError error;
    for (const std::string& path : {root / "missing.txt", root / "missing" + "/allowed-origins.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(platform::stampFile(path, stamp, error), FileLook::Missing);
        EXPECT_EQ(platform::stampTrustedFile(path, Keeper::Administrators, stamp, error), FileLook::Missing);
        EXPECT_EQ(platform::stampTrustedFile(path, Keeper::User, stamp, error), FileLook::Missing);
    }
}

// Each change is stamped once the file's times have settled, so that what
// tells the stamps apart is the change itself.
TEST(FileStamp, AnUnchangedFileKeepsItsStampAndEachChangeGivesAnother) {
    TempFolder root;
    const std::string file = root / "allowed-origins.txt";
    writeText(file, "https://a.example\n");
    letTimesSettle();
    FileStamp before = stampOf(file);
    EXPECT_EQ(stampOf(file), before);
    // Reading it changes nothing.
    std::string text;
    platform::SystemError error;
    ASSERT_EQ(platform::readSmallFile(file, 4096, text, error), platform::FileRead::Read);
    EXPECT_EQ(stampOf(file), before);

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Change> changes = {
        {"content of the same size, its modification time put back",
         [&] {
             const fs::file_time_type written = fs::last_write_time(file);
             writeText(file, "https://b.example\n");
             fs::last_write_time(file, written);
         }},
        {"another size", [&] { writeText(file, "https://b.example\nhttps://c.example\n"); }},
        {"its rights", [&] { ASSERT_TRUE(native::letOthersChange(file)); }},
        {"another file in its place",
         [&] {
             writeText(root / "new.txt", "https://b.example\nhttps://c.example\n");
             ASSERT_TRUE(native::letOthersChange(root / "new.txt"));
             fs::last_write_time(root / "new.txt", fs::last_write_time(file));
             fs::rename(root / "new.txt", file);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        letTimesSettle();
        const FileStamp after = stampOf(file);
        EXPECT_NE(after, before);
        before = after;
    }
}

// A change within the same tick of the file system's clock as the look
// before it would keep every field of the stamp: a look so soon after a
// change differs from the next, so the file is read once more.
TEST(FileStamp, ALookRightAfterAChangeDiffersFromTheNext) {
    TempFolder root;
    const std::string file = root / "allowed-origins.txt";
    writeText(file, "https://a.example\n");
    const FileStamp first = stampOf(file);
    EXPECT_NE(stampOf(file), first);
    EXPECT_NE(stampOf(file, true), stampOf(file, true));
    letTimesSettle();
    EXPECT_EQ(stampOf(file), stampOf(file));
    EXPECT_EQ(stampOf(file, true), stampOf(file, true));
}

// A machine-wide file's stamp covers its folder's rights, which decide
// whether it is trusted, but not the folder's times: files that come and go
// beside it change nothing that is judged.
TEST(FileStamp, AMachineWideFilesStampCoversItsFoldersRightsNotItsNeighbours) {
    TempFolder root;
    const std::string folder = root / "zanfiro";
    fs::create_directories(folder);
    const std::string file = folder + "/allowed-origins.txt";
    writeText(file, "https://a.example\n");
    letTimesSettle();
    const FileStamp before = stampOf(file, true);
    writeText(folder + "/start-keys.pem", "-----BEGIN PUBLIC KEY-----\n");
    fs::remove(folder + "/start-keys.pem");
    EXPECT_EQ(stampOf(file, true), before);
    // The plain stamp is the file's alone.
    const FileStamp plain = stampOf(file);
    ASSERT_TRUE(native::letOthersChange(folder));
    EXPECT_NE(stampOf(file, true), before);
    EXPECT_EQ(stampOf(file), plain);
}

}  // namespace
