// The owner's list of allowed page origins read from its file: once when
// the server starts, and again at a request while it cannot be read.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "protocol/request_handler.h"
#include "unit/log_test_support.h"
#include "unit/protocol/request_handler_fixture.h"

namespace {

using namespace handlertest;

TEST_F(RequestHandlerTest, TheListIsReadOnceAtStartAndLogged) {
    const std::string config = log.root + "/config";
    const std::string path = config + "/zanfiro/allowed-origins.txt";
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        bool listed;
        std::size_t origins;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"no file", nullptr, false, 0, {"0|Allowed origins: no list at " + path + ", every page allowed"}},
        {"an empty file allows no page", "", true, 0, {"0|Allowed origins: 0 listed in " + path}},
        {"valid and invalid lines",
         "# shops\nhttps://a.example\nnot an origin\x1b\nhttp://b.example:80/\n",
         true,
         2,
         {"1|xxx: invalid origin at line 3 of " + path + ": not an origin\\x1b",
          "0|Allowed origins: 2 listed in " + path}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log.path);
        std::filesystem::remove_all(config);
        fake::state().userConfigFolder = config;
        if (c.file) {
            std::filesystem::create_directories(config + "/zanfiro");
            logtest::writeFile(path, c.file);
        }
        RequestContext loaded;
        loadAllowedOrigins(loaded);
        EXPECT_EQ(loaded.originsListed, c.listed);
        EXPECT_EQ(loaded.allowedOrigins.origins.size(), c.origins);
        std::vector<std::string> lines;
        std::istringstream text(log.contents());
        for (std::string line; std::getline(text, line);)
            lines.push_back(line[0] == '[' ? "0|" + line.substr(22) : "1|" + line.substr(2));
        EXPECT_EQ(lines, c.log);
    }

    // No configuration folder at all: every page, and the system's reason.
    std::filesystem::remove(log.path);
    fake::state().userConfigFolder.reset();
    RequestContext none;
    loadAllowedOrigins(none);
    EXPECT_FALSE(none.originsListed);
    const std::string contents = log.contents();
    ASSERT_GT(contents.size(), 22u) << contents;
    EXPECT_EQ(contents.substr(22), "Allowed origins: no configuration folder (fake error 2), every page allowed\n");
}

// A list that exists but cannot be read (access refused, a name the system
// cannot take, a network folder that is away) allows no page, says why once
// in the system's words, and is read again at a request once 10 s have
// passed since the last try, so that a folder that comes back heals. A list
// that is not there allows every page and is never read again.
TEST_F(RequestHandlerTest, AListThatCannotBeReadIsTriedAgainEveryTenSeconds) {
    const std::string path = "/cfg/zanfiro/allowed-origins.txt";
    const std::string status =
        "GET /getAppStatus?request-id=1&callback=cb HTTP/1.1\r\n"
        "Origin: https://a.example\r\n\r\n";
    const std::string refused = "1|[HTTPServer::handleRequest] origin not allowed: https://a.example";
    const std::string allowed = "OK";
    struct Step {
        std::int64_t afterMs;                    // since the start of the server
        std::optional<platform::FileRead> file;  // the system's answer now; empty: as before
        int errorNumber;
        std::string result;                 // allowed or the log line of the refusal
        std::vector<std::string> newLines;  // the log lines besides the refusal
    };
    const auto cannotRead = [&](int number) {
        return "0|Allowed origins: " + path + " cannot be read (fake error " + std::to_string(number) +
               "), no page allowed; read again at most every 10 s";
    };
    const std::string listed = "0|Allowed origins: 1 listed in " + path;
    const std::string none = "0|Allowed origins: no list at " + path + ", every page allowed";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int reads;
    };
    const std::vector<Case> cases = {
        {"not found",
         {{0, platform::FileRead::Missing, 0, "", {none}},
          {1000, std::nullopt, 0, allowed, {}},
          {60000, std::nullopt, 0, allowed, {}}},
         1},
        {"access denied, comes back",
         {{0, platform::FileRead::Failed, 5, "", {cannotRead(5)}},
          {1000, std::nullopt, 0, refused, {}},
          {9999, platform::FileRead::Read, 0, refused, {}},
          {10000, platform::FileRead::Read, 0, allowed, {listed}},
          {30000, std::nullopt, 0, allowed, {}}},
         2},
        {"invalid name, still failing, then another reason, then gone",
         {{0, platform::FileRead::Failed, 123, "", {cannotRead(123)}},
          {10000, std::nullopt, 0, refused, {}},
          {15000, std::nullopt, 0, refused, {}},
          {20000, platform::FileRead::Failed, 53, refused, {cannotRead(53)}},
          {30000, platform::FileRead::Missing, 0, allowed, {none}}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::state().programFolders = {"/pf86"};
        fake::state().userDataFolder = log.root;
        fake::state().userConfigFolder = "/cfg";
        const std::int64_t start = fake::state().monotonicMs;
        platform::FileRead answer = platform::FileRead::Missing;
        int number = 0;
        fake::state().readSmallFile = [&](const std::string&, std::string& text,
                                          platform::SystemError& error) {
            if (answer == platform::FileRead::Failed) error = fake::error(platform::ErrorKind::Other, number);
            if (answer == platform::FileRead::Read) text = "https://a.example\n";
            return answer;
        };
        context = RequestContext{};
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.afterMs);
            fake::state().monotonicMs = start + step.afterMs;
            if (step.file) {
                answer = *step.file;
                number = step.errorNumber;
            }
            std::filesystem::remove(log.path);
            std::vector<std::string> expected = step.newLines;
            if (step.result.empty()) {
                loadAllowedOrigins(context);
            } else {
                const HandledRequest handled = handle(status);
                if (step.result == allowed) {
                    EXPECT_EQ(handled.answer.serialize().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
                } else {
                    EXPECT_EQ(handled.answer.serialize(), REJECTION);
                    expected.push_back(step.result);
                }
            }
            std::vector<std::string> lines;
            std::istringstream text(log.contents());
            for (std::string line; std::getline(text, line);)
                if (!line.empty())
                    lines.push_back(line[0] == '[' ? "0|" + line.substr(22) : "1|" + line.substr(2));
            // The response line is the server's, not the handler's.
            EXPECT_EQ(lines, expected);
        }
        EXPECT_EQ(fake::state().smallFileReads.size(), static_cast<std::size_t>(c.reads));
        for (const std::string& read : fake::state().smallFileReads) EXPECT_EQ(read, path);
    }
}

}  // namespace
