// The two lists of allowed origins on the fake platform: which one decides,
// what the log says of each, and how a change of either is found again at a
// request without a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "log_test_support.h"
#include "protocol/request_handler.h"
#include "protocol/request_reader.h"

namespace {

using logtest::TempLog;

const std::string REJECTION = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
const std::string MACHINE_PAGE = "https://machine.example";
const std::string USER_PAGE = "https://user.example";

class AllowedOriginsLists : public ::testing::Test {
protected:
    void SetUp() override {
        fake::state().programFolders = {"/pf86"};
        fake::state().machineConfigFolder = log.root + "/machine";
        fake::state().userConfigFolder = log.root + "/user";
        machineList = log.root + "/machine/zanfiro/allowed-origins.txt";
        userList = log.root + "/user/zanfiro/allowed-origins.txt";
        std::filesystem::create_directories(log.root + "/machine/zanfiro");
        std::filesystem::create_directories(log.root + "/user/zanfiro");
    }

    // True when a status request from the page origin is answered.
    bool answers(const std::string& origin) {
        const std::string bytes = "GET /getAppStatus?request-id=1&callback=cb HTTP/1.1\r\nHost: 127.0.0.1:5560\r\n" +
                                  (origin.empty() ? std::string() : "Origin: " + origin + "\r\n") + "\r\n";
        RequestReader reader;
        reader.feed(bytes.data(), bytes.size());
        reader.finish();
        const std::string wire = handleRequest(reader.request(), context).answer.serialize();
        EXPECT_TRUE(wire == REJECTION || wire.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << wire;
        return wire != REJECTION;
    }

    // The log's lines since the last call, "0|text" or "1|text", without
    // the refusals of the requests, which are request handling's own.
    std::vector<std::string> newLines() {
        std::vector<std::string> lines;
        std::istringstream text(log.contents().substr(seen));
        seen = log.contents().size();
        for (std::string line; std::getline(text, line);) {
            if (line.empty() || line.find("origin not allowed") != std::string::npos) continue;
            lines.push_back(line[0] == '[' ? "0|" + line.substr(22) : "1|" + line.substr(2));
        }
        return lines;
    }

    TempLog log;  // first: resets the fake platform
    RequestContext context;
    std::string machineList;
    std::string userList;
    std::size_t seen = 0;
};

// Which list decides: the machine-wide one alone when it is there and only
// administrators can have written it, no page at all when it is there but
// others may have changed it or it cannot be read, and the user's only when
// there is none. What the log says of each.
TEST_F(AllowedOriginsLists, TheMachineWideListDecidesAloneWhenItIsThere) {
    const std::string notTrusted = "0|Allowed origins: " + machineList + " not trusted (" + machineList +
                                   " is writable by group or others), no page allowed; read again at most every 10 s";
    struct Case {
        const char* name;
        const char* machine;  // the machine-wide list's text; nullptr: none
        std::optional<platform::TrustedRead> verdict;  // set: what the seam says of it instead of reading it
        std::string why;
        bool machineFolder;   // false: the machine's folder cannot be named
        const char* user;     // the user's list; nullptr: none
        bool machineAnswered, userAnswered, noOriginAnswered;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"no list at all", nullptr, std::nullopt, "", true, nullptr, true, true, true,
         {"0|Allowed origins: no list at " + userList + ", every page allowed"}},
        {"the user's list alone", nullptr, std::nullopt, "", true, "https://user.example\n", false, true, false,
         {"0|Allowed origins: 1 listed in " + userList}},
        {"the machine-wide list alone", "https://machine.example\n", std::nullopt, "", true, nullptr, true, false,
         false, {"0|Allowed origins: 1 listed in " + machineList}},
        {"both: the machine-wide one decides, the user's is ignored", "https://machine.example\nnot an origin\n",
         std::nullopt, "", true, "https://user.example\n", true, false, false,
         {"1|xxx: invalid origin at line 2 of " + machineList + ": not an origin",
          "0|Allowed origins: 1 listed in " + machineList,
          "0|Allowed origins: " + userList + " ignored: the machine-wide list " + machineList + " decides"}},
        {"an empty machine-wide list allows no page", "", std::nullopt, "", true, "https://user.example\n", false,
         false, false,
         {"0|Allowed origins: 0 listed in " + machineList,
          "0|Allowed origins: " + userList + " ignored: the machine-wide list " + machineList + " decides"}},
        {"a machine-wide list others may change allows no page", "https://machine.example\n",
         platform::TrustedRead::Untrusted, machineList + " is writable by group or others", true,
         "https://user.example\n", false, false, false, {notTrusted}},
        {"nor without a user's list", "https://machine.example\n", platform::TrustedRead::Untrusted,
         machineList + " is writable by group or others", true, nullptr, false, false, false, {notTrusted}},
        {"a machine-wide list that cannot be read allows no page", "https://machine.example\n",
         platform::TrustedRead::Failed, machineList + " cannot be opened: fake error 13", true,
         "https://user.example\n", false, false, false,
         {"0|Allowed origins: " + machineList + " cannot be read (" + machineList +
          " cannot be opened: fake error 13), no page allowed; read again at most every 10 s"}},
        {"a reason naming a folder of any name stays one line", "https://machine.example\n",
         platform::TrustedRead::Untrusted, log.root + "/m\n[2026-01-01 00:00:00] forged is not owned by root", true,
         nullptr, false, false, false,
         {"0|Allowed origins: " + machineList + " not trusted (" + log.root +
          "/m\\n[2026-01-01 00:00:00] forged is not owned by root), no page allowed; read again at most every 10 s"}},
        {"no machine-wide folder: the user's list decides", nullptr, std::nullopt, "", false,
         "https://user.example\n", false, true, false,
         {"0|Allowed origins: no machine-wide folder (fake error 2), the user's list decides",
          "0|Allowed origins: 1 listed in " + userList}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(machineList);
        std::filesystem::remove(userList);
        if (c.machine) logtest::writeFile(machineList, c.machine);
        if (c.user) logtest::writeFile(userList, c.user);
        if (c.machineFolder) {
            fake::state().machineConfigFolder = log.root + "/machine";
        } else {
            fake::state().machineConfigFolder.reset();
        }
        fake::state().judgeTrustedFile = [&](const std::string& path, platform::Keeper keeper, std::string& why) {
            EXPECT_EQ(path, machineList);
            EXPECT_EQ(keeper, platform::Keeper::Administrators);
            if (!c.verdict) return platform::TrustedRead::Read;
            why = c.why;
            return *c.verdict;
        };
        context = RequestContext{};
        newLines();
        loadAllowedOrigins(context);
        EXPECT_EQ(newLines(), c.log);
        EXPECT_EQ(answers(MACHINE_PAGE), c.machineAnswered);
        EXPECT_EQ(answers(USER_PAGE), c.userAnswered);
        EXPECT_EQ(answers(""), c.noOriginAnswered);
        // Nor is the user's list read in place of one that cannot be used.
        if (c.verdict) {
            EXPECT_EQ(fake::state().smallFileReads, std::vector<std::string>{});
        }
        fake::state().smallFileReads.clear();
    }
}

// Both lists are looked at (stamped, not read) at most every 10 s, at a
// request; a list whose stamp changed is read and judged again and the log
// says what it now holds; a list that cannot be used is read again at every
// look, its reason logged only when it changes. Content changed without a
// change of the stamp is not seen: only the stamp says whether to read.
TEST_F(AllowedOriginsLists, EitherListIsLookedAtEveryTenSecondsAndReadAgainWhenItsStampChanged) {
    std::map<std::string, std::string> stamps;  // path -> stamp; none: missing
    fake::state().stampFile = [&](const std::string& path, std::optional<platform::Keeper> keeper,
                                  platform::FileStamp& stamp) {
        EXPECT_EQ(keeper.has_value(), path == machineList) << path;
        if (keeper) {
            EXPECT_EQ(*keeper, platform::Keeper::Administrators);
        }
        const auto found = stamps.find(path);
        if (found == stamps.end()) return platform::FileLook::Missing;
        stamp.bytes = found->second;
        return platform::FileLook::Stamped;
    };
    std::optional<platform::TrustedRead> verdict;
    fake::state().judgeTrustedFile = [&](const std::string&, platform::Keeper, std::string& why) {
        if (!verdict) return platform::TrustedRead::Read;
        why = machineList + " is writable by group or others";
        return *verdict;
    };
    const auto setList = [&](const std::string& path, const char* text, const char* stamp) {
        if (text) {
            logtest::writeFile(path, text);
            stamps[path] = stamp;
        } else {
            std::filesystem::remove(path);
            stamps.erase(path);
        }
    };
    const std::string userListed = "0|Allowed origins: 1 listed in " + userList;
    const std::string machineListed = "0|Allowed origins: 1 listed in " + machineList;
    const std::string ignored =
        "0|Allowed origins: " + userList + " ignored: the machine-wide list " + machineList + " decides";
    const std::string notTrusted = "0|Allowed origins: " + machineList + " not trusted (" + machineList +
                                   " is writable by group or others), no page allowed; read again at most every 10 s";

    struct Step {
        const char* name;
        std::int64_t atMs;
        std::function<void()> change;  // made just before the request
        std::string page;              // the request's origin
        bool answered;
        bool looked;                   // the lists were stamped at this request
        bool read;                     // and read: the machine-wide one always first
        bool userRead;                 // the user's too (when there is no machine-wide one)
        std::vector<std::string> log;
    };
    const std::vector<Step> steps = {
        {"the user's list is made", 1000, [&] { setList(userList, "https://a.example\n", "u1"); },
         "https://other.example", true, false, false, false, {}},
        {"10 s after the start: looked at, read", 10000, [] {}, "https://other.example", false, true, true, true,
         {userListed}},
        {"changed, the look not yet due", 15000, [&] { setList(userList, "https://b.example\n", "u2"); },
         "https://a.example", true, false, false, false, {}},
        {"19.999 s: still not due", 19999, [] {}, "https://a.example", true, false, false, false, {}},
        {"20 s: looked at, read again", 20000, [] {}, "https://b.example", true, true, true, true, {userListed}},
        {"the content changed, the stamp did not", 30000,
         [&] { logtest::writeFile(userList, "https://c.example\n"); }, "https://b.example", true, true, false, false, {}},
        {"a machine-wide list appears and decides", 40000,
         [&] { setList(machineList, "https://m.example\n", "m1"); }, "https://m.example", true, true, true, false,
         {machineListed, ignored}},
        {"the user's list no longer counts", 45000, [] {}, USER_PAGE, false, false, false, false, {}},
        {"the machine-wide list's rights change: not trusted", 50000,
         [&] {
             stamps[machineList] = "m2";
             verdict = platform::TrustedRead::Untrusted;
         },
         "https://m.example", false, true, true, false, {notTrusted}},
        {"still not trusted: read again, nothing new to say", 60000, [] {}, "https://m.example", false, true, true, false, {}},
        {"set right again", 70000,
         [&] {
             stamps[machineList] = "m3";
             verdict.reset();
         },
         "https://m.example", true, true, true, false, {machineListed, ignored}},
        {"the machine-wide list goes: the user's decides again", 80000, [&] { setList(machineList, nullptr, ""); },
         "https://c.example", true, true, true, true, {userListed}},
        {"the user's list goes: every page", 90000, [&] { setList(userList, nullptr, ""); },
         "https://any.example", true, true, true, true, {"0|Allowed origins: no list at " + userList + ", every page allowed"}},
        {"nothing changed", 100000, [] {}, "https://any.example", true, true, false, false, {}},
    };

    const std::int64_t start = fake::state().monotonicMs;
    loadAllowedOrigins(context);
    EXPECT_EQ(newLines(), std::vector<std::string>{"0|Allowed origins: no list at " + userList + ", every page allowed"});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        fake::state().monotonicMs = start + step.atMs;
        step.change();
        fake::state().stampedFiles.clear();
        fake::state().trustedReads.clear();
        fake::state().smallFileReads.clear();
        EXPECT_EQ(answers(step.page), step.answered);
        const std::vector<std::string> both = {machineList, userList};
        EXPECT_EQ(fake::state().stampedFiles, step.looked ? both : std::vector<std::string>{});
        EXPECT_EQ(fake::state().trustedReads, step.read ? std::vector<std::string>{machineList}
                                                         : std::vector<std::string>{});
        EXPECT_EQ(fake::state().smallFileReads, step.userRead ? std::vector<std::string>{userList}
                                                              : std::vector<std::string>{});
        EXPECT_EQ(newLines(), step.log);
    }
}

}  // namespace
