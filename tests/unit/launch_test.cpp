#include "start/launch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "log/log.h"
#include "start/user_id.h"
#include "unit/temp_log.h"

namespace {

class LaunchZanfiro : public TempLogTest {
protected:
    std::optional<std::int64_t> lastStartTime;
};

TEST_F(LaunchZanfiro, StartsTheProgramBelowTheProgramFilesFolder) {
    struct Case {
        char separator;
        std::string suffix;
        std::string folder;
        std::string userId;
        std::string file, argument, directory;
    };
    const std::vector<Case> cases = {
        {'/', "", "/opt", "42", "/opt/zanfiro/zanfiro", "-w=42", "/opt/zanfiro/"},
        {'\\', ".exe", "C:\\Program Files (x86)", "42", "C:\\Program Files (x86)\\zanfiro\\zanfiro.exe",
         "-w=42", "C:\\Program Files (x86)\\zanfiro\\"},
        // Empty ids and ids with blanks, quotes and dashes go through unchanged.
        {'/', "", "/opt", "", "/opt/zanfiro/zanfiro", "-w=", "/opt/zanfiro/"},
        {'/', "", "/opt", "a b \"c\" -kill", "/opt/zanfiro/zanfiro", "-w=a b \"c\" -kill", "/opt/zanfiro/"},
    };
    int caseNumber = 0;
    for (const Case& c : cases) {
        fake::state().separator = c.separator;
        fake::state().suffix = c.suffix;
        fake::state().programFolders = {c.folder};
        // A fresh log for each case, inside the test's folder whatever the
        // separator makes of its path.
        fake::state().userDataFolder = appData + "/case" + std::to_string(++caseNumber);
        lastStartTime.reset();
        fake::state().programStarts.clear();

        EXPECT_EQ(launchZanfiro(c.userId, lastStartTime), LaunchResult::Started) << c.userId;
        ASSERT_EQ(fake::state().programStarts.size(), 1u);
        EXPECT_EQ(fake::state().programStarts[0].file, c.file);
        EXPECT_EQ(fake::state().programStarts[0].argument, c.argument);
        EXPECT_EQ(fake::state().programStarts[0].directory, c.directory);
        // The file and the parameters follow each other with no blank.
        EXPECT_EQ(linesOf(logFilePath()), std::vector<std::string>{"0|exePath: " + c.file + c.argument});
    }
}

// A page sends an id as the web client encodes it; zanfiro gets it as it
// came, the same "-w=" as a start link for that id gives (open_url_test.cpp
// holds the link's door to the same table).
TEST_F(LaunchZanfiro, EveryIdOfTheSharedTableReachesZanfiroAsTheClientSentIt) {
    std::ifstream in(std::string(ZWL_SOURCE_DIR) + "/tests/fixtures/user-ids.json");
    const nlohmann::json table = nlohmann::json::parse(in);
    ASSERT_GE(table.at("ids").size(), 5u);
    fake::state().programFolders = {"/opt"};
    for (const nlohmann::json& entry : table.at("ids")) {
        const std::string argument = entry.at("argument").get<std::string>();
        const std::string sent = argument.substr(3);  // what follows "-w=": the client's encoding
        lastStartTime.reset();
        fake::state().programStarts.clear();
        EXPECT_EQ(launchZanfiro(sent, lastStartTime), LaunchResult::Started) << sent;
        ASSERT_EQ(fake::state().programStarts.size(), 1u);
        EXPECT_EQ(fake::state().programStarts[0].argument, argument);
        EXPECT_EQ("-w=" + userIdFromLink(entry.at("id").get<std::string>()), argument);
    }
}

// Bytes that no browser sends (they are not UTF-8) reach the program as a
// browser would have sent them, percent-encoded; valid UTF-8 in any script,
// and ids a browser encoded already, go through unchanged.
TEST(UserIdArgument, BytesThatAreNotUtf8ArePercentEncoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"42", "42"},
        {"Zo%C3%AB", "Zo%C3%AB"},
        {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},  // Иван
        {"\xE5\xBC\xA0\xF0\x9F\x98\x80", "\xE5\xBC\xA0\xF0\x9F\x98\x80"},          // 张 and U+1F600
        {"\x01 a\x7F", "\x01 a\x7F"},
        {"Zo\xEB", "Zo%EB"},     // Latin-1
        {"\xFF\xFE", "%FF%FE"},  // never in UTF-8
        {"\xC3", "%C3"},         // cut short at the end
        {"\xE2\x82"
         "A",
         "%E2%82A"},                           // cut short by an ASCII byte
        {"\xC0\xAF", "%C0%AF"},                // overlong "/"
        {"\xE0\x80\xAF", "%E0%80%AF"},         // overlong, three bytes
        {"\xED\xA0\x80", "%ED%A0%80"},         // a surrogate
        {"\xF4\x90\x80\x80", "%F4%90%80%80"},  // above U+10FFFF
        {"\x80\xD0\x98", "%80\xD0\x98"},       // a lone continuation byte, then И
    };
    for (const auto& c : cases) EXPECT_EQ(userIdFromPage(c.first), c.second) << c.first;
}

TEST_F(LaunchZanfiro, AnIdThatIsNotUtf8ReachesTheProgramPercentEncoded) {
    fake::state().programFolders = {"/opt"};
    ASSERT_EQ(launchZanfiro("a\xFF"
                            "b",
                            lastStartTime),
              LaunchResult::Started);
    ASSERT_EQ(fake::state().programStarts.size(), 1u);
    EXPECT_EQ(fake::state().programStarts[0].argument, "-w=a%FFb");
    EXPECT_EQ(linesOf(logFilePath()), std::vector<std::string>{"0|exePath: /opt/zanfiro/zanfiro-w=a%FFb"});
}

TEST_F(LaunchZanfiro, ThePreferredProgramFolderIsUsed) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        bool started;
        std::string directory;
    };
    const std::vector<Case> cases = {
        {"the first folder wins", {"/x86", "/native"}, true, "/x86/zanfiro/"},
        {"only one folder", {"/native"}, true, "/native/zanfiro/"},
        {"the preferred folder is named empty: no start", {"", "/native"}, false, ""},
        {"no folder", {}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        pointLogHere();
        fake::state().programFolders = c.folders;
        std::optional<std::int64_t> lastStartTime;
        std::filesystem::remove(logFilePath());

        EXPECT_EQ(launchZanfiro("7", lastStartTime),
                  c.started ? LaunchResult::Started : LaunchResult::Failed);

        if (c.started) {
            ASSERT_EQ(fake::state().programStarts.size(), 1u);
            EXPECT_EQ(fake::state().programStarts[0].directory, c.directory);
        } else {
            EXPECT_TRUE(fake::state().programStarts.empty());
            EXPECT_EQ(logLines(), std::vector<std::string>{"0|[launchZanfiro] application path, not found"});
        }
    }
}

TEST_F(LaunchZanfiro, ResultFollowsTheStartersAnswer) {
    fake::state().programFolders = {"/opt"};
    const std::vector<std::pair<bool, LaunchResult>> cases = {{true, LaunchResult::Started},
                                                              {false, LaunchResult::Failed}};
    for (const auto& c : cases) {
        fake::state().programStartSucceeds = c.first;
        lastStartTime.reset();
        std::filesystem::remove(logFilePath());

        EXPECT_EQ(launchZanfiro("u", lastStartTime), c.second) << "start result " << c.first;
        std::vector<std::string> expected = {"0|exePath: /opt/zanfiro/zanfiro-w=u"};
        // A refused start says why, in the system's words.
        if (!c.first) {
            expected.push_back("0|[launchZanfiro] starting zanfiro error");
            expected.push_back("1|fake error 2");
        }
        EXPECT_EQ(logLines(), expected) << "start result " << c.first;
    }
}

TEST_F(LaunchZanfiro, AtMostOneAttemptPerThreeSeconds) {
    fake::state().programFolders = {"/opt"};
    const std::int64_t T = fake::state().monotonicMs;
    // Milliseconds of the calls after the first, in order, and whether each
    // reaches the starter: held off while less than 3 s have passed since
    // the last attempt that went through.
    const std::vector<std::pair<std::int64_t, bool>> calls = {
        {0, true}, {0, false}, {1000, false}, {2999, false}, {3000, true}, {5999, false}, {6000, true},
    };
    std::size_t starts = 0;
    for (const auto& call : calls) {
        fake::state().monotonicMs = T + call.first;
        std::filesystem::remove(logFilePath());

        EXPECT_EQ(launchZanfiro("u", lastStartTime),
                  call.second ? LaunchResult::Started : LaunchResult::HeldOff)
            << "T+" << call.first << " ms";
        if (call.second) ++starts;
        EXPECT_EQ(fake::state().programStarts.size(), starts) << "T+" << call.first << " ms";
        if (!call.second) {
            EXPECT_EQ(logLines(), std::vector<std::string>{"0|[launchZanfiro] starting already done, wait!"});
        }
    }
    // Refused calls leave the recorded attempt alone.
    EXPECT_EQ(lastStartTime, T + 6000);
}

TEST_F(LaunchZanfiro, FailedAttemptHoldsOffTheNextOne) {
    const std::int64_t T = fake::state().monotonicMs;
    EXPECT_EQ(launchZanfiro("u", lastStartTime), LaunchResult::Failed);  // no program-files folder yet
    EXPECT_EQ(lastStartTime, T);

    fake::state().programFolders = {"/opt"};
    fake::state().monotonicMs = T + 1000;
    EXPECT_EQ(launchZanfiro("u", lastStartTime), LaunchResult::HeldOff);  // nothing tried
    EXPECT_TRUE(fake::state().programStarts.empty());

    fake::state().monotonicMs = T + 3000;
    EXPECT_EQ(launchZanfiro("u", lastStartTime), LaunchResult::Started);
    EXPECT_EQ(fake::state().programStarts.size(), 1u);
}

TEST_F(LaunchZanfiro, CalendarJumpsDoNotMoveTheRateLimit) {
    fake::state().programFolders = {"/opt"};
    struct Case {
        const char* name;
        long calendarShift;      // the calendar set back or forward between the calls
        std::int64_t elapsedMs;  // time that really passed between them
        bool secondStarts;
    };
    const std::vector<Case> cases = {
        {"set back an hour, 3.5 s later", -3600, 3500, true},
        {"set back an hour, 1 s later", -3600, 1000, false},
        {"set forward an hour, 1 s later", 3600, 1000, false},
        {"set forward an hour, 3.5 s later", 3600, 3500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::int64_t> last;
        fake::state().programStarts.clear();
        fake::state().now = 1338534307;
        EXPECT_EQ(launchZanfiro("u", last), LaunchResult::Started);
        fake::state().now += c.calendarShift + c.elapsedMs / 1000;
        fake::state().monotonicMs += c.elapsedMs;
        EXPECT_EQ(launchZanfiro("u", last), c.secondStarts ? LaunchResult::Started : LaunchResult::HeldOff);
        EXPECT_EQ(fake::state().programStarts.size(), c.secondStarts ? 2u : 1u);
    }
}

TEST_F(LaunchZanfiro, FirstStartIsNeverHeldOffWhateverTheClocksRead) {
    fake::state().programFolders = {"/opt"};
    const std::vector<std::pair<std::time_t, std::int64_t>> clocks = {
        {1338534307, 0}, {1338534307, 2999}, {0, 1000000}, {1, 1}, {-3600, -5000},
    };
    for (const auto& c : clocks) {
        SCOPED_TRACE("calendar " + std::to_string(c.first) + ", monotonic " + std::to_string(c.second));
        std::optional<std::int64_t> last;
        fake::state().programStarts.clear();
        fake::state().now = c.first;
        fake::state().monotonicMs = c.second;
        EXPECT_EQ(launchZanfiro("u", last), LaunchResult::Started);
        EXPECT_EQ(fake::state().programStarts.size(), 1u);
    }
}

}  // namespace
