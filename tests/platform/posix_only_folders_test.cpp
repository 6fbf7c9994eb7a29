// What only the POSIX backend's folders have: the XDG and ProgramFiles
// variables, '/' paths, and folders private to the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"

namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class Environment {
public:
    // Puts back each touched variable's value from before its first set; one that was absent is
    // unset rather than left empty.
    ~Environment() {
        for (const auto& saved : saved_) {
            if (saved.second)
                ::setenv(saved.first.c_str(), saved.second->c_str(), 1);
            else
                ::unsetenv(saved.first.c_str());
        }
    }
    // An empty optional removes the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first set of a name records its old value, so setting the same name twice still
        // restores what it held before the test.
        if (saved_.find(name) == saved_.end()) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    // Maps each touched name to its value before the first set; an empty optional means it was
    // unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

// An empty optional: a case listing a variable as UNSET removes it from the environment.
const std::optional<std::string> UNSET;

using Variables = std::map<std::string, std::optional<std::string>>;

// Sets the variables for as long as it lives; says which in a trace line.
struct Setting {
    Environment environment;
    std::string description;
    // Builds a trace such as `HOME="/home/u" XDG_DATA_HOME=(unset) ` in the map's key order, so a
    // failing case shows the environment it ran with.
    explicit Setting(const Variables& variables) {
        for (const auto& variable : variables) {
            environment.set(variable.first, variable.second);
            description +=
                variable.first + "=" + (variable.second ? "\"" + *variable.second + "\" " : "(unset) ");
        }
    }
};

// Only an absolute XDG variable is taken, with its trailing slashes trimmed. An empty or relative
// one falls back to HOME plus .local/share or .config, and the lookup fails when HOME is also
// missing, empty or relative. For example XDG_DATA_HOME "data/u" with HOME "/home/u" gives
// "/home/u/.local/share", and HOME "/" gives "/.local/share" with no doubled slash.
TEST(PosixKnownFolders, UserDataAndConfigFoldersFromTheEnvironment) {
    struct Case {
        bool (*lookup)(std::string&, platform::SystemError&);
        Variables environment;
        bool found;
        std::string path;  // when found
    };
    const auto data = platform::userDataFolder;
    const auto config = platform::userConfigFolder;
    const std::vector<Case> cases = {
        {data, {{"XDG_DATA_HOME", "/data/u"}, {"HOME", "/home/u"}}, true, "/data/u"},
        {data, {{"XDG_DATA_HOME", "/data/u//"}, {"HOME", "/home/u"}}, true, "/data/u"},
        {data, {{"XDG_DATA_HOME", "data/u"}, {"HOME", "/home/u"}}, true, "/home/u/.local/share"},
        {data, {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u/"}}, true, "/home/u/.local/share"},
        {data, {{"XDG_DATA_HOME", UNSET}, {"HOME", "/"}}, true, "/.local/share"},
        {data, {{"XDG_DATA_HOME", UNSET}, {"HOME", "home"}}, false, ""},
        {data, {{"XDG_DATA_HOME", "x"}, {"HOME", ""}}, false, ""},
        {data, {{"XDG_DATA_HOME", UNSET}, {"HOME", UNSET}}, false, ""},
        {config, {{"XDG_CONFIG_HOME", "/conf/u/"}, {"HOME", "/home/u"}}, true, "/conf/u"},
        {config, {{"XDG_CONFIG_HOME", "conf"}, {"HOME", "/home/u"}}, true, "/home/u/.config"},
        {config, {{"XDG_CONFIG_HOME", UNSET}, {"HOME", "/home/u//"}}, true, "/home/u/.config"},
        {config, {{"XDG_CONFIG_HOME", UNSET}, {"HOME", UNSET}}, false, ""},
    };
    for (const Case& c : cases) {
        Setting setting(c.environment);
        SCOPED_TRACE(setting.description);
        // A sentinel: a failed lookup must leave the path unchanged.
        std::string path = "untouched";
        platform::SystemError error;
        EXPECT_EQ(c.lookup(path, error), c.found);
        EXPECT_EQ(path, c.found ? c.path : "untouched");
        // No system call failed: the reason names what is missing.
        if (!c.found) {
            EXPECT_NE(error.text.find("nor HOME holds an absolute path"), std::string::npos) << error.text;
        }
    }
}

// Each absolute variable gives one folder, ProgramFiles(x86) first, with trailing slashes trimmed;
// relative or empty ones are dropped. /opt appears only when ProgramFiles gives nothing usable.
// With only "/pf86" set the list is "/pf86", "/opt", while ProgramFiles "/srv/apps" takes the
// place of /opt.
TEST(PosixKnownFolders, ProgramFoldersFromTheEnvironmentThe32BitOneFirst) {
    struct Case {
        Variables environment;
        std::vector<std::string> folders;
    };
    const std::vector<Case> cases = {
        {{{"ProgramFiles(x86)", UNSET}, {"ProgramFiles", UNSET}}, {"/opt"}},
        {{{"ProgramFiles(x86)", "/pf86"}, {"ProgramFiles", UNSET}}, {"/pf86", "/opt"}},
        {{{"ProgramFiles(x86)", "/pf86/"}, {"ProgramFiles", "/srv/apps/"}}, {"/pf86", "/srv/apps"}},
        {{{"ProgramFiles(x86)", "pf86"}, {"ProgramFiles", "/srv/apps"}}, {"/srv/apps"}},
        {{{"ProgramFiles(x86)", ""}, {"ProgramFiles", "apps"}}, {"/opt"}},
    };
    for (const Case& c : cases) {
        Setting setting(c.environment);
        SCOPED_TRACE(setting.description);
        EXPECT_EQ(platform::programFolders(), c.folders);
    }
}

// On POSIX, paths join with '/' and executable names carry no suffix.
TEST(PosixKnownFolders, PathShape) {
    EXPECT_EQ(platform::pathSeparator(), '/');
    EXPECT_STREQ(platform::executableSuffix(), "");
}

// mkdtemp gives each test a fresh folder of mode 0700. TearDown removes it and everything below,
// ignoring errors.
class PosixMakeDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zwl-dirs-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's own writable buffer.
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string root;
};

// Doubled and trailing slashes must not matter: "/a/b//c/" makes a, b and c, and each must end up
// with mode 0700.
TEST_F(PosixMakeDirectories, CreatesMissingParentsPrivately) {
    const std::string deep = root + "/a/b//c/";
    platform::SystemError error;
    ASSERT_TRUE(platform::makeDirectories(deep, error)) << error.text;
    EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
    for (const char* made : {"/a", "/a/b", "/a/b/c"}) {
        struct stat info;
        ASSERT_EQ(::stat((root + made).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    // Existing folders are fine, and stay as they were.
    ::chmod(root.c_str(), 0755);
    // Folders that already exist count as success. root was set to 0755 just before, so the later
    // stat shows that makeDirectories leaves an existing folder's mode alone.
    EXPECT_TRUE(platform::makeDirectories(root + "/a/b/c", error));
    EXPECT_TRUE(platform::makeDirectories(root, error));
    struct stat info;
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
