/*
 * Tests drive handleRequest through a RequestReader, with the fake platform standing in for
 * program starts, small-file reads, the monotonic clock and the configuration folders, and a
 * temporary log capturing every line. Each case feeds raw bytes, finishes the reader, and compares
 * the HandledRequest's action, the serialized wire answer, the log text and the recorded program
 * starts. The cases fix the order of the checks: the quit word first, then the Host header, then
 * the request shape, origin and callback, then the launch with its hold-off for a second start in
 * the same second. loadAllowedOrigins fills the shared RequestContext with the page-origin list.
 * Later requests read a list that failed to load again after 10 s.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "start/launch.h"
#include "log/log.h"
#include "log_test_support.h"
#include "protocol/http_response.h"
#include "protocol/request_handler.h"
#include "protocol/request_params.h"
#include "protocol/request_reader.h"

namespace {

using logtest::STAMP;
using logtest::TempLog;

// The single rejection: HTTP/1.0, status 400 and an empty body. It is the same bytes for a
// malformed request, a bad callback, the quit word, and a refused Host or origin.
const std::string REJECTION = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
// Head of every successful answer up to the length value; answer() completes it.
const std::string OK_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: ";
// Handler log lines begin with two spaces and carry no time stamp. The offending request follows
// on its own indented line.
const std::string NOT_A_REQUEST = "  [HTTPServer::handleRequest] not HTTP request or valid command:\n";
const std::string BAD_CALLBACK = "  [HTTPServer::handleRequest] invalid callback name:\n";

// Content-Length counts the body's bytes, e.g. an empty body gives "Content-Length: 0" followed by
// the blank line.
std::string answer(const std::string& body) {
    return OK_HEAD + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Rebuilds the JSONP body that buildResponseBody makes, with secret-key always empty. Values are
// inserted unescaped, so callers pass only plain text.
std::string statusBody(const std::string& requestId, const std::string& command, const std::string& result,
                       const std::string& message, const std::string& callback = "cb") {
    return callback + "({\"request-id\":\"" + requestId + "\",\"secret-key\":\"\",\"request-type\": \"" +
           command + "\",\"response\":{\"result\":\"" + result + "\",\"message\":\"" + message + "\"}})";
}

class RequestHandlerTest : public ::testing::Test {
protected:
    // Every test starts with one program folder, /pf86. The launcher finds the executable under
    // it, as the expected path /pf86/zanfiro/zanfiro shows.
    void SetUp() override { fake::state().programFolders = {"/pf86"}; }

    // The request as the server hands it over: read whole, then the close.
    HandledRequest handle(const std::string& bytes) {
        RequestReader reader;
        reader.feed(bytes.data(), bytes.size());
        // Marking the end of input lets texts that lack the blank line ending a head, such as
        // "ciao", be handled too.
        reader.finish();
        return handleRequest(reader.request(), context);
    }

    // Declared first: resets the fake platform before SetUp fills it.
    TempLog log;
    // Shared by all handle calls of a test. The last start time and the origin list carry from one
    // call to the next unless a test resets them.
    RequestContext context;
};

// One request and the outcome expected for it.
struct Outcome {
    std::string request;
    bool answered;
    std::string wire;  // what the client receives
    std::string log;   // the whole log afterwards
};

TEST_F(RequestHandlerTest, OutcomesOfOrdinaryRequests) {
    const std::string statusOk = statusBody("1", "getAppStatus", "Success", "NotRunning");
    const std::string badCallback = "GET /getAppStatus?request-id=1&callback=alert(1)// HTTP/1.1\r\n\r\n";
    // A request line without a request id is refused. With a request id but no callback, the
    // answer has an empty body. Carriage returns and newlines from the client are logged escaped,
    // so a forged log line stays inside one line.
    const std::vector<Outcome> cases = {
        {"ciao", true, REJECTION, NOT_A_REQUEST + "  ciao\n"},
        {"GET /getAppStatus?callback=cb HTTP/1.1", true, REJECTION,
         NOT_A_REQUEST + "  GET /getAppStatus?callback=cb HTTP/1.1\n"},
        // Not the quit word: five of its characters, or not at the start.
        {"_Wr8p", true, REJECTION, NOT_A_REQUEST + "  _Wr8p\n"},
        {" _Wr8p_", true, REJECTION, NOT_A_REQUEST + "   _Wr8p_\n"},
        // What a client sent is one line of the log, whatever it holds.
        {"ciao\n[2026-01-01 00:00:00] FORGED\r\n", true, REJECTION,
         NOT_A_REQUEST + "  ciao\\n[2026-01-01 00:00:00] FORGED\\r\\n\n"},
        // A bare request-id item is no request id.
        {"GET /getAppStatus?request-id&callback=cb HTTP/1.1", true, REJECTION,
         NOT_A_REQUEST + "  GET /getAppStatus?request-id&callback=cb HTTP/1.1\n"},
        {"GET /getAppStatus?request-id=1&callback=cb HTTP/1.1\r\nHost: 127.0.0.1:5560\r\n\r\n", true,
         answer(statusOk), ""},
        {"GET /getAppStatus?request-id=1 HTTP/1.1", true, answer(""), ""},
        {"GET /getAppStatus?request-id=4&callback=jQuery18305_1234&secret-key=s HTTP/1.1", true,
         answer(
             "jQuery18305_1234({\"request-id\":\"4\",\"secret-key\":\"s\",\"request-type\": \"getAppStatus\","
             "\"response\":{\"result\":\"Success\",\"message\":\"NotRunning\"}})"),
         ""},
        // Other commands with a request id: no answer, no log line.
        {"GET /GetAppStatus?request-id=3 HTTP/1.1", false, "", ""},
        {"GET /favicon.ico?request-id=3 HTTP/1.1", false, "", ""},
        {"GET /?request-id=3&callback=cb HTTP/1.1", false, "", ""},
        // A callback that is not a name path is refused.
        {badCallback, true, REJECTION,
         BAD_CALLBACK + "  GET /getAppStatus?request-id=1&callback=alert(1)// HTTP/1.1\\r\\n\\r\\n\n"},
        {"GET /startZanfiro?request-id=2&callback=a.b;x&userid=u HTTP/1.1", true, REJECTION,
         BAD_CALLBACK + "  GET /startZanfiro?request-id=2&callback=a.b;x&userid=u HTTP/1.1\n"},
    };
    for (const Outcome& c : cases) {
        SCOPED_TRACE("request: " + c.request);
        // Deleting the log before each case leaves contents() with that case's lines only.
        std::filesystem::remove(log.path);

        const HandledRequest handled = handle(c.request);

        if (c.answered) {
            EXPECT_EQ(handled.action, RequestAction::Answer);
            EXPECT_EQ(handled.answer.serialize(), c.wire);
        } else {
            EXPECT_EQ(handled.action, RequestAction::NoAnswer);
        }
        EXPECT_EQ(log.contents(), c.log);
        // None of these requests may start a program, not even a valid getAppStatus.
        EXPECT_TRUE(fake::state().programStarts.empty());
    }
}

// argument is what the started program receives: "-w=" followed by the userid value, or nothing
// after it when userid is absent.
struct Launch {
    std::string request;
    bool starts;
    std::string argument;
    std::string body;
    std::string launchLog;
};

// A successful fake start answers Success/StartingZanfiro, and a refused one answers
// Error/FailedStartingZanfiro. The stamped exePath line appends the argument directly to the path,
// e.g. "/pf86/zanfiro/zanfiro-w=u1". A failure adds a stamped error line with the system's
// message.
TEST_F(RequestHandlerTest, StartZanfiroAnswersWithTheLaunchOutcome) {
    const std::string exe = "/pf86/zanfiro/zanfiro";
    const std::vector<Launch> cases = {
        {"GET /startZanfiro?request-id=2&callback=cb&userid=u1 HTTP/1.1", true, "-w=u1",
         statusBody("2", "startZanfiro", "Success", "StartingZanfiro"),
         std::string(STAMP) + "exePath: " + exe + "-w=u1\n"},
        {"GET /startZanfiro?request-id=2&callback=cb&userid=u1 HTTP/1.1", false, "-w=u1",
         statusBody("2", "startZanfiro", "Error", "FailedStartingZanfiro"),
         std::string(STAMP) + "exePath: " + exe + "-w=u1\n" + STAMP +
             "[launchZanfiro] starting zanfiro error\n  fake error 2\n"},
        {"GET /startZanfiro?request-id=3&callback=cb HTTP/1.1", true,
         "-w=", statusBody("3", "startZanfiro", "Success", "StartingZanfiro"),
         std::string(STAMP) + "exePath: " + exe + "-w=\n"},
    };
    for (const Launch& c : cases) {
        SCOPED_TRACE("request: " + c.request + (c.starts ? ", starts" : ", start refused"));
        fake::state().programStarts.clear();
        // Decides what the fake start reports for this case.
        fake::state().programStartSucceeds = c.starts;
        context.lastStartTime.reset();  // clear of the launch rate limit
        std::filesystem::remove(log.path);

        const HandledRequest handled = handle(c.request);

        // ASSERT stops the case before programStarts[0] is read when no start was recorded.
        ASSERT_EQ(fake::state().programStarts.size(), 1u);
        EXPECT_EQ(fake::state().programStarts[0].argument, c.argument);
        EXPECT_EQ(handled.action, RequestAction::Answer);
        EXPECT_EQ(handled.answer.serialize(), answer(c.body));
        EXPECT_EQ(log.contents(), c.launchLog);
    }
}

// Both calls share the context, and the fake clock does not move, so the second call falls inside
// the hold-off. No second program starts, yet the answer is the same Success/StartingZanfiro as
// the first.
TEST_F(RequestHandlerTest, SecondStartInTheSameSecondIsHeldOffButAnsweredAsStarting) {
    const std::string request = "GET /startZanfiro?request-id=5&callback=cb&userid=u HTTP/1.1";
    handle(request);

    const HandledRequest second = handle(request);

    EXPECT_EQ(fake::state().programStarts.size(), 1u);
    EXPECT_EQ(second.answer.serialize(),
              answer(statusBody("5", "startZanfiro", "Success", "StartingZanfiro")));
}

// The quit word counts only as the start of the text; whatever follows, even a valid request, is
// ignored. The action is Quit, but the rejection is still sent before the end.
TEST_F(RequestHandlerTest, QuitWordAsksForTheRejectionThenTheEnd) {
    for (const std::string request :
         {"_Wr8p_", "_Wr8p_GET /getAppStatus?request-id=1&callback=cb HTTP/1.1"}) {
        SCOPED_TRACE("request: " + request);
        std::filesystem::remove(log.path);
        const HandledRequest handled = handle(request);
        EXPECT_EQ(handled.action, RequestAction::Quit);
        EXPECT_EQ(handled.answer.serialize(), REJECTION);
        EXPECT_EQ(log.contents(), "  [HTTPServer::handleRequest] quit received!\n");
    }
}

TEST_F(RequestHandlerTest, PageOriginsAreEchoedAndWithAListChecked) {
    const std::string request = "GET /getAppStatus?request-id=1&callback=cb HTTP/1.1\r\n";
    const std::string body = statusBody("1", "getAppStatus", "Success", "NotRunning");
    // The echoed origin keeps the case the page sent ("Shop"). The list entry below is lower case
    // with a trailing slash and still matches it.
    const std::string cors = "Access-Control-Allow-Origin: https://Shop.example\r\nVary: Origin\r\n";
    const std::string withCors = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n" + cors +
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    struct Case {
        const char* name;
        bool listed;
        std::string headers;
        std::string wire;
        std::string log;
    };
    // With no list, a usable origin is echoed with Vary: Origin. With a list, only a listed origin
    // passes, and a missing or unusable one is logged as (none). "null", a trailing slash, a
    // repeated Origin line or a folded continuation all count as no origin. The header name is
    // matched in any case.
    const std::vector<Case> cases = {
        {"no list, no origin: the plain answer", false, "\r\n", answer(body), ""},
        {"no list, an origin: echoed as sent", false, "Origin: https://Shop.example\r\n\r\n", withCors, ""},
        {"a listed origin", true, "origin: https://Shop.example\r\n\r\n", withCors, ""},
        {"another origin", true, "Origin: https://evil.example\r\n\r\n", REJECTION,
         "  [HTTPServer::handleRequest] origin not allowed: https://evil.example\n"},
        {"no origin with a list", true, "\r\n", REJECTION,
         "  [HTTPServer::handleRequest] origin not allowed: (none)\n"},
        // Only one Origin line holding a serialized origin names the page.
        {"null, no list: not echoed", false, "Origin: null\r\n\r\n", answer(body), ""},
        {"null with a list", true, "Origin: null\r\n\r\n", REJECTION,
         "  [HTTPServer::handleRequest] origin not allowed: (none)\n"},
        {"not an origin", false, "Origin: https://Shop.example/\r\n\r\n", answer(body), ""},
        {"a listed origin twice", true,
         "Origin: https://Shop.example\r\nOrigin: https://Shop.example\r\n\r\n", REJECTION,
         "  [HTTPServer::handleRequest] origin not allowed: (none)\n"},
        {"a listed origin folded", true, "Origin: https://Shop.example\r\n .evil.test\r\n\r\n", REJECTION,
         "  [HTTPServer::handleRequest] origin not allowed: (none)\n"},
        {"a repeated origin, no list: not echoed", false,
         "Origin: https://Shop.example\r\nOrigin: https://Shop.example\r\n\r\n", answer(body), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log.path);
        // Both fields are set in every case because the context is shared.
        context.originsListed = c.listed;
        context.allowedOrigins = parseAllowedOrigins("https://shop.example/\n").allowed;
        const HandledRequest handled = handle(request + c.headers);
        EXPECT_EQ(handled.answer.serialize(), c.wire);
        EXPECT_EQ(log.contents(), c.log);
    }
}

TEST_F(RequestHandlerTest, OnlyRequestsThatNameTheLauncherOrNothingAreServed) {
    const std::string request = "GET /startZanfiro?request-id=2&callback=cb&userid=u HTTP/1.1\r\n";
    const std::string started = answer(statusBody("2", "startZanfiro", "Success", "StartingZanfiro"));
    struct Case {
        std::string headers;
        const char* logged;  // nullptr: served
    };
    const std::vector<Case> cases = {
        {"", nullptr},  // local programs and HTTP/1.0 send none
        {"Host: 127.0.0.1:5560\r\n", nullptr},
        {"Host: 127.0.0.1\r\n", nullptr},
        {"Host: localhost\r\n", nullptr},
        {"host:\tLocalHost:5560 \r\n", nullptr},
        {"HOST: LOCALHOST:5560\r\n", nullptr},
        {"Host: evil.example:5560\r\n", "evil.example:5560"},
        {"Host: evil.example\r\n", "evil.example"},
        {"Host: 127.0.0.1:5561\r\n", "127.0.0.1:5561"},
        {"Host: localhost:05560\r\n", "localhost:05560"},
        {"Host: localhost:\r\n", "localhost:"},
        {"Host: localhost.:5560\r\n", "localhost.:5560"},
        {"Host: 127.0.0.2:5560\r\n", "127.0.0.2:5560"},
        {"Host: [::1]:5560\r\n", "[::1]:5560"},
        {"Host: 127.0.0.1:5560:5560\r\n", "127.0.0.1:5560:5560"},
        {"Host: \r\n", ""},
        {"Host: localhost\x1b[2J\r\n", "localhost\\x1b[2J"},
        // Two, even when both name the launcher, or a folded one.
        {"Host: 127.0.0.1:5560\r\nhost: evil.example\r\n", "127.0.0.1:5560\\r\\nhost: evil.example"},
        {"Host: localhost\r\nHost: localhost\r\n", "localhost\\r\\nHost: localhost"},
        {"Host: localhost\r\n :5560\r\n", "localhost\\r\\n :5560"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        std::filesystem::remove(log.path);
        fake::state().programStarts.clear();
        context.lastStartTime.reset();
        // The final CRLF ends the head, so with no header the request line is followed directly by
        // the blank line.
        const HandledRequest handled = handle(request + c.headers + "\r\n");
        if (c.logged) {
            EXPECT_EQ(handled.answer.serialize(), REJECTION);
            EXPECT_TRUE(fake::state().programStarts.empty());
            EXPECT_EQ(log.contents(),
                      std::string("  [HTTPServer::handleRequest] host not allowed: ") + c.logged + "\n");
        } else {
            EXPECT_EQ(handled.answer.serialize(), started);
            EXPECT_EQ(fake::state().programStarts.size(), 1u);
        }
    }
}

// Each case carries a foreign Host. All of them get the host line except the quit word, which
// wins. Even "ciao", which is no HTTP request, gets the host line rather than the not-a-request
// line.
TEST_F(RequestHandlerTest, HostIsCheckedAfterTheQuitWordAndBeforeAnythingElse) {
    context.originsListed = true;  // an empty list: no page at all
    const std::string evil = "Host: evil.example:5560\r\n";
    const std::string hostLine = "  [HTTPServer::handleRequest] host not allowed: evil.example:5560\n";
    struct Case {
        const char* name;
        std::string request;
        RequestAction action;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"the quit word first", "_Wr8p_\r\n" + evil, RequestAction::Quit,
         "  [HTTPServer::handleRequest] quit received!\n"},
        {"before the request-id test", "GET /getAppStatus?callback=cb HTTP/1.1\r\n" + evil + "\r\n",
         RequestAction::Answer, hostLine},
        {"before the origin check",
         "GET /getAppStatus?request-id=1 HTTP/1.1\r\nOrigin: https://evil.example\r\n" + evil + "\r\n",
         RequestAction::Answer, hostLine},
        {"before the callback test",
         "GET /getAppStatus?request-id=1&callback=alert(1) HTTP/1.1\r\n" + evil + "\r\n",
         RequestAction::Answer, hostLine},
        {"in a text that is no HTTP request", "ciao\r\n" + evil, RequestAction::Answer, hostLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log.path);
        const HandledRequest handled = handle(c.request);
        EXPECT_EQ(handled.action, c.action);
        EXPECT_EQ(handled.answer.serialize(), REJECTION);
        EXPECT_EQ(log.contents(), c.log);
    }
}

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
        // No machine-wide list: the user's decides.
        fake::state().machineConfigFolder = log.root + "/machine";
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
    // With no user configuration folder the fake reports its error, logged as "fake error 2".
    fake::state().userConfigFolder.reset();
    RequestContext none;
    loadAllowedOrigins(none);
    EXPECT_FALSE(none.originsListed);
    const std::string contents = log.contents();
    // Guards substr(22), which would throw on a shorter text.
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
    // The stamped line for a failed read, carrying the fake's error number.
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
    // A missing file is read once and never again, even at 60 s. In the second case, reads happen
    // at 0 and 10000 ms; at 9999 ms the file would read, but it is not tried yet. In the third
    // case, reads happen at 0, 10000, 20000 and 30000 ms, with 15000 skipped. The same reason at
    // 10000 ms writes no new line; a changed reason (53) does, and a file gone at 30000 ms allows
    // every page.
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
        fake::state().machineConfigFolder = "/machine";
        // Step times are offsets from the fake clock's value after the reset.
        const std::int64_t start = fake::state().monotonicMs;
        platform::FileRead answer = platform::FileRead::Missing;
        int number = 0;
        // The fake read returns whatever answer holds now. Steps with an empty file keep it, so a
        // retry in such a step sees the previous result again.
        fake::state().readSmallFile = [&](const std::string&, std::string& text,
                                          platform::SystemError& error) {
            if (answer == platform::FileRead::Failed) error = fake::error(platform::ErrorKind::Other, number);
            if (answer == platform::FileRead::Read) text = "https://a.example\n";
            return answer;
        };
        // A fresh context per case, so no list or retry time carries over.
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
            // An empty result marks the start-up load; the other steps send a request, which is
            // where any retry happens.
            if (step.result.empty()) {
                loadAllowedOrigins(context);
            } else {
                const HandledRequest handled = handle(status);
                if (step.result == allowed) {
                    // For allowed answers only the status line is checked; rfind at position 0
                    // tests for a prefix.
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
        // Every read, retries included, must use the same list path.
        EXPECT_EQ(fake::state().smallFileReads.size(), static_cast<std::size_t>(c.reads));
        for (const std::string& read : fake::state().smallFileReads) EXPECT_EQ(read, path);
    }
}

// Both tests compare the whole command before '?' with exact case. A different case, an extra
// letter or an empty command matches neither.
TEST(CommandTests, WholeWordCaseSensitive) {
    const std::vector<std::pair<std::string, std::pair<bool, bool>>> cases = {
        {"getAppStatus?x", {true, false}},  {"startZanfiro?x", {false, true}},
        {"GetAppStatus?x", {false, false}}, {"getAppStatuss?x", {false, false}},
        {"startzanfiro?x", {false, false}}, {"?x", {false, false}},
    };
    for (const auto& c : cases) {
        const RequestParams params(c.first);
        EXPECT_EQ(isGetAppStatus(params), c.second.first) << c.first;
        EXPECT_EQ(isStartZanfiro(params), c.second.second) << c.first;
    }
}

}  // namespace
