// Trusted files on POSIX, as OpenSSH's StrictModes trusts authorized_keys:
// the file that was opened and every folder of its real path, up to the
// user's home for a user's file and up to / for a machine-wide one.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "native.h"
#include "platform/trusted_file.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::Keeper;
using platform::TrustedRead;

const std::string KEYS = "-----BEGIN PUBLIC KEY-----\n";

// Sets HOME for the test's length.
class Home {
public:
    explicit Home(const std::string& home) {
        const char* value = std::getenv("HOME");
        had_ = value != nullptr;
        if (had_) saved_ = value;
        native::setEnvironment("HOME", home);
    }
    ~Home() { native::setEnvironment("HOME", had_ ? saved_ : std::string()); }

private:
    bool had_ = false;
    std::string saved_;
};

void write(const std::string& path, const std::string& text, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

struct Judged {
    TrustedRead verdict;
    std::string text;
    std::string why;
};

Judged judge(const std::string& path, Keeper keeper, std::size_t limit = 4096) {
    Judged judged{TrustedRead::Failed, "", ""};
    judged.verdict = platform::readTrustedFile(path, keeper, limit, judged.text, judged.why);
    return judged;
}

// The per-user key file measured before: one of mode 0666 was used.
TEST(TrustedFile, AUsersFileAndTheFoldersUpToTheHomeMustBeTheirsAlone) {
    TempFolder root;
    const std::string home = root / "home";
    const std::string config = home + "/.config/zanfiro";
    const std::string file = config + "/start-keys.pem";
    ASSERT_TRUE(fs::create_directories(config));
    ::chmod(home.c_str(), 0700);
    Home user(home);

    struct Case {
        const char* name;
        mode_t homeMode, configMode, fileMode;
        TrustedRead expected;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"0600 in 0700 folders", 0700, 0700, 0600, TrustedRead::Read, ""},
        {"0644 in 0755 folders", 0755, 0755, 0644, TrustedRead::Read, ""},
        {"a file of mode 0666", 0700, 0700, 0666, TrustedRead::Untrusted, file + " is writable by group or others"},
        {"a file its group may write", 0700, 0700, 0620, TrustedRead::Untrusted,
         file + " is writable by group or others"},
        {"its folder writable by all", 0700, 0777, 0644, TrustedRead::Untrusted,
         config + " is writable by group or others"},
        {"the home writable by its group", 0770, 0700, 0644, TrustedRead::Untrusted,
         home + " is writable by group or others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(file, KEYS, c.fileMode);
        ASSERT_EQ(::chmod(config.c_str(), c.configMode), 0);
        ASSERT_EQ(::chmod(home.c_str(), c.homeMode), 0);
        const Judged judged = judge(file, Keeper::User);
        EXPECT_EQ(judged.verdict, c.expected);
        EXPECT_EQ(judged.why, c.why);
        EXPECT_EQ(judged.text, c.expected == TrustedRead::Read ? KEYS : "");
    }
    // A sticky folder that others may write passes only when it is root's
    // (as the system's temporary folder is): then others cannot remove or
    // rename what is in it.
    ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(config.c_str(), 01777), 0);
    Judged sticky = judge(file, Keeper::User);
    if (::geteuid() == 0) {
        EXPECT_EQ(sticky.verdict, TrustedRead::Read) << sticky.why;
    } else {
        EXPECT_EQ(sticky.verdict, TrustedRead::Untrusted);
        EXPECT_EQ(sticky.why, config + " is writable by group or others");
    }
    ::chmod(config.c_str(), 0700);
    ::chmod(file.c_str(), 0600);

    // Above the home nothing is the user's to answer for: a folder there
    // that others may write does not count against a file below the home.
    ASSERT_EQ(::chmod(root.path().c_str(), 0777), 0);
    EXPECT_EQ(judge(file, Keeper::User).verdict, TrustedRead::Read);
    // It does against a file outside the home, judged up to /.
    const std::string outside = root / "elsewhere/start-keys.pem";
    write(outside, KEYS, 0644);
    ::chmod((root / "elsewhere").c_str(), 0700);
    Judged judged = judge(outside, Keeper::User);
    EXPECT_EQ(judged.verdict, TrustedRead::Untrusted);
    EXPECT_EQ(judged.why, root.path().string() + " is writable by group or others");
    ASSERT_EQ(::chmod(root.path().c_str(), 0700), 0);
    // Through the system's temporary folder (root's, sticky) to /.
    judged = judge(outside, Keeper::User);
    EXPECT_EQ(judged.verdict, TrustedRead::Read) << judged.why;
}

TEST(TrustedFile, AUsersLinkIsFollowedAndWhatItLeadsToIsJudged) {
    TempFolder root;
    const std::string home = root / "home";
    Home user(home);
    ASSERT_TRUE(fs::create_directories(home + "/.config/zanfiro"));
    ::chmod(home.c_str(), 0700);
    const std::string file = home + "/.config/zanfiro/start-keys.pem";

    // Dotfiles kept in a folder of their own, linked in.
    const std::string kept = home + "/dotfiles/start-keys.pem";
    write(kept, KEYS, 0644);
    ::chmod((home + "/dotfiles").c_str(), 0700);
    fs::create_symlink(kept, file);
    Judged judged = judge(file, Keeper::User);
    EXPECT_EQ(judged.verdict, TrustedRead::Read) << judged.why;
    EXPECT_EQ(judged.text, KEYS);

    // The folder the link leads to is the one that counts.
    ASSERT_EQ(::chmod((home + "/dotfiles").c_str(), 0777), 0);
    judged = judge(file, Keeper::User);
    EXPECT_EQ(judged.verdict, TrustedRead::Untrusted);
    EXPECT_EQ(judged.why, home + "/dotfiles is writable by group or others");
    ::chmod((home + "/dotfiles").c_str(), 0700);

    // A link that leads nowhere is no file.
    fs::remove(kept);
    EXPECT_EQ(judge(file, Keeper::User).verdict, TrustedRead::Missing);
}

TEST(TrustedFile, OnlyARegularFileOfBoundedSizeIsRead) {
    TempFolder root;
    Home user(root.path().string());
    ::chmod(root.path().c_str(), 0700);
    EXPECT_EQ(judge(root / "missing.pem", Keeper::User).verdict, TrustedRead::Missing);

    // A FIFO in its place neither holds the open up nor counts.
    ASSERT_EQ(::mkfifo((root / "fifo.pem").c_str(), 0600), 0);
    Judged judged = judge(root / "fifo.pem", Keeper::User);
    EXPECT_EQ(judged.verdict, TrustedRead::Untrusted);
    EXPECT_EQ(judged.why, root / "fifo.pem" + " is not a regular file");

    ASSERT_TRUE(fs::create_directory(root / "folder.pem"));
    EXPECT_EQ(judge(root / "folder.pem", Keeper::User).verdict, TrustedRead::Untrusted);

    write(root / "big.pem", std::string(5000, 'x'), 0600);
    judged = judge(root / "big.pem", Keeper::User, 4096);
    EXPECT_EQ(judged.verdict, TrustedRead::Failed);
    EXPECT_EQ(judged.why.find(root / "big.pem" + " cannot be read: "), 0u) << judged.why;
    EXPECT_EQ(judged.text, "");
}

TEST(TrustedFile, AUsersFileOwnedByAnotherUserIsNotTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempFolder root;
    Home user(root.path().string());
    ::chmod(root.path().c_str(), 0700);
    const std::string file = root / "start-keys.pem";
    write(file, KEYS, 0644);
    ASSERT_EQ(::chown(file.c_str(), 1234, 0), 0);
    Judged judged = judge(file, Keeper::User);
    EXPECT_EQ(judged.verdict, TrustedRead::Untrusted);
    EXPECT_EQ(judged.why, file + " is owned by uid 1234, neither yours (uid 0) nor root's");
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(root.path().c_str(), 1234, 0), 0);
    judged = judge(file, Keeper::User);
    EXPECT_EQ(judged.verdict, TrustedRead::Untrusted);
    EXPECT_EQ(judged.why, root.path().string() + " is owned by uid 1234, neither yours (uid 0) nor root's");
    ::chown(root.path().c_str(), 0, 0);
}

// A machine-wide file needs a chain of folders that root alone can change
// from / down: the test's own /tmp, a tmpfs of mode 0755 in a mount
// namespace of this process alone (the system's /tmp is writable by all).
class MachineWideFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and for files of root and others";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("zwl-tmp", "/tmp", "tmpfs", 0, "mode=0755") != 0)
            GTEST_SKIP() << "no mount namespace of its own here (a process of several threads cannot have one)";
        native::setEnvironment("TMPDIR", "/tmp");
    }
};

TEST_F(MachineWideFile, CountsOnlyWhenRootAloneCanChangeItAndEveryFolderUpToRoot) {
    TempFolder root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string folder = root / "zanfiro";
    const std::string file = folder + "/start-keys.pem";
    struct Case {
        const char* name;
        mode_t folderMode, fileMode;
        uid_t folderOwner, fileOwner;
        TrustedRead expected;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"root's, 0755 and 0644", 0755, 0644, 0, 0, TrustedRead::Read, ""},
        {"root's, 0700 and 0600", 0700, 0600, 0, 0, TrustedRead::Read, ""},
        {"file writable by its group", 0755, 0664, 0, 0, TrustedRead::Untrusted,
         file + " is writable by group or others"},
        {"file writable by all", 0755, 0666, 0, 0, TrustedRead::Untrusted, file + " is writable by group or others"},
        {"folder writable by all", 0777, 0644, 0, 0, TrustedRead::Untrusted, folder + " is writable by group or others"},
        {"folder writable by all, sticky", 01777, 0644, 0, 0, TrustedRead::Untrusted,
         folder + " is writable by group or others"},
        {"file owned by a user", 0755, 0644, 0, 1000, TrustedRead::Untrusted, file + " is not owned by root"},
        {"folder owned by a user", 0755, 0644, 1000, 0, TrustedRead::Untrusted, folder + " is not owned by root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        write(file, KEYS, c.fileMode);
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, 0), 0);
        const Judged judged = judge(file, Keeper::Administrators);
        EXPECT_EQ(judged.verdict, c.expected);
        EXPECT_EQ(judged.why, c.why);
    }

    // Every folder up to /: one above that others may write (the system's
    // /tmp is such a folder, sticky or not) lets them swap what is below.
    fs::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    write(file, KEYS, 0644);
    for (const mode_t mode : {0777, 01777, 0775}) {
        ASSERT_EQ(::chmod("/tmp", mode), 0);
        const Judged judged = judge(file, Keeper::Administrators);
        EXPECT_EQ(judged.verdict, TrustedRead::Untrusted) << mode;
        EXPECT_EQ(judged.why, "/tmp is writable by group or others") << mode;
    }
    ASSERT_EQ(::chmod("/tmp", 0755), 0);
    EXPECT_EQ(judge(file, Keeper::Administrators).verdict, TrustedRead::Read);
}

// A stamp covers the folders that are judged, and those alone: a user's
// file up to the home, a machine-wide one up to /. A link in a machine-wide
// file's place is stamped as the link.
TEST(TrustedFile, AStampCoversTheFoldersThatAreJudgedForItsKeeper) {
    TempFolder root;
    const std::string home = root / "home";
    Home user(home);
    const std::string file = home + "/.config/zanfiro/allowed-origins.txt";
    write(file, "https://a.example\n", 0644);
    const std::string link = home + "/link.txt";
    fs::create_symlink(file, link);
    // A stamp within seconds of a change differs from every later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    const auto stamp = [](const std::string& path, Keeper keeper) {
        platform::FileStamp taken;
        platform::SystemError error;
        EXPECT_EQ(platform::stampTrustedFile(path, keeper, taken, error), platform::FileLook::Stamped) << path;
        return taken;
    };
    const platform::FileStamp userBefore = stamp(file, Keeper::User);
    const platform::FileStamp machineBefore = stamp(file, Keeper::Administrators);
    const platform::FileStamp linkBefore = stamp(link, Keeper::Administrators);
    // What a user's link leads to is stamped, as it is judged.
    EXPECT_EQ(stamp(link, Keeper::User), userBefore);
    EXPECT_NE(linkBefore, machineBefore);

    // Above the home: judged for a machine-wide file only.
    struct stat info;
    ASSERT_EQ(::stat(root.path().c_str(), &info), 0);
    ASSERT_EQ(::chmod(root.path().c_str(), (info.st_mode & 07777) ^ S_IWGRP), 0);
    EXPECT_EQ(stamp(file, Keeper::User), userBefore);
    EXPECT_NE(stamp(file, Keeper::Administrators), machineBefore);
    // Below it: for both.
    ASSERT_EQ(::chmod((home + "/.config").c_str(), 0775), 0);
    EXPECT_NE(stamp(file, Keeper::User), userBefore);
    // The link pointed elsewhere is another link.
    fs::remove(link);
    fs::create_symlink(home + "/.config/zanfiro", link);
    EXPECT_NE(stamp(link, Keeper::Administrators), linkBefore);
}

TEST_F(MachineWideFile, ALinkInItsPlaceIsRefusedWhereverItLeads) {
    TempFolder root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string folder = root / "zanfiro";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    write(root / "keys.pem", KEYS, 0644);
    fs::create_symlink(root / "keys.pem", folder + "/start-keys.pem");
    const Judged judged = judge(folder + "/start-keys.pem", Keeper::Administrators);
    EXPECT_EQ(judged.verdict, TrustedRead::Untrusted);
    EXPECT_EQ(judged.why, folder + "/start-keys.pem is a symbolic link");
    fs::remove(folder + "/start-keys.pem");
    EXPECT_EQ(judge(folder + "/start-keys.pem", Keeper::Administrators).verdict, TrustedRead::Missing);
}

}  // namespace
