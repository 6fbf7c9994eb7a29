/*
 * Drives the request handler through the fixture's handle(), which reads a request whole, closes
 * it and passes it to handleRequest with the fixture's context. Each test checks three things: the
 * action chosen, the exact bytes of the serialized answer, and the log file's text. Some also
 * check the launches recorded by the fake platform. Table-driven tests reset whatever one case
 * could leave for the next before running it: the log file, the fake's recorded starts and start
 * result, and the context's last start time and origin settings. Together the tests pin the order
 * of the checks: the quit word first, then the Host line, then the request id, origin and
 * callback.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "log/log.h"
#include "protocol/http_response.h"
#include "protocol/request_handler.h"
#include "protocol/request_params.h"
#include "protocol/request_reader.h"
#include "start/launch.h"
#include "unit/log_test_support.h"
#include "unit/protocol/request_handler_fixture.h"

namespace zwl {

namespace {

using namespace handlertest;
using logtest::STAMP;

// The answer head up to the length digits; answer() appends the length, the blank line and the
// body, so answer("") ends in "Content-Length: 0\r\n\r\n".
const std::string OK_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: ";
// Log lines are written as two blanks and the text; a case appends the request on a second line,
// indented by two more blanks and with its CR and LF escaped.
const std::string NOT_A_REQUEST = "  [HTTPServer::handleRequest] not HTTP request or valid command:\n";
const std::string BAD_CALLBACK = "  [HTTPServer::handleRequest] invalid callback name:\n";

std::string answer(const std::string& body) {
    return OK_HEAD + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Builds the JSONP body byte for byte, keeping the blank after "request-type": and an empty secret
// key when none is sent, because answers are compared as whole strings; the callback defaults to
// "cb".
std::string statusBody(const std::string& requestId, const std::string& command, const std::string& result,
                       const std::string& message, const std::string& callback = "cb") {
    return callback + "({\"request-id\":\"" + requestId + "\",\"secret-key\":\"\",\"request-type\": \"" +
           command + "\",\"response\":{\"result\":\"" + result + "\",\"message\":\"" + message + "\"}})";
}

// When answered is false the handler must choose NoAnswer, and wire is not compared.
struct Outcome {
    std::string request;
    bool answered;
    std::string wire;  // what the client receives
    std::string log;   // the whole log afterwards
};

TEST_F(RequestHandlerTest, OutcomesOfOrdinaryRequests) {
    const std::string statusOk = statusBody("1", "getAppStatus", "Success", "NotRunning");
    // Its CR LF line ends show up escaped as \r\n in the expected log line below.
    const std::string badCallback = "GET /getAppStatus?request-id=1&callback=alert(1)// HTTP/1.1\r\n\r\n";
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
    // No case here resets the fake's recorded starts, so checking them empty after every case
    // shows that none of these requests, including the startZanfiro one with a bad callback,
    // launched anything.
    for (const Outcome& c : cases) {
        SCOPED_TRACE("request: " + c.request);
        // Removing the file makes log.contents() hold only what this case wrote, so an empty
        // expectation means nothing was logged.
        std::filesystem::remove(log.path);

        const HandledRequest handled = handle(c.request);

        if (c.answered) {
            EXPECT_EQ(handled.action, RequestAction::Answer);
            EXPECT_EQ(handled.answer.serialize(), c.wire);
        } else {
            EXPECT_EQ(handled.action, RequestAction::NoAnswer);
        }
        EXPECT_EQ(log.contents(), c.log);
        EXPECT_TRUE(fake::state().programStarts.empty());
    }
}

// starts is what the fake's program start reports, and argument is what the launcher must pass;
// launchLog is the whole log the handler writes.
struct Launch {
    std::string request;
    bool starts;
    std::string argument;
    std::string body;
    std::string launchLog;
};

TEST_F(RequestHandlerTest, StartZanfiroAnswersWithTheLaunchOutcome) {
    // Built from the program folder set in SetUp; the log line joins it to the argument with no
    // blank between, as "exePath: /pf86/zanfiro/zanfiro-w=u1".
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
        // When the fake refuses the start, the handler logs the fake's error and answers
        // Error/FailedStartingZanfiro; the attempt is still recorded, which is why one start is
        // expected in every case.
        fake::state().programStartSucceeds = c.starts;
        context.lastStartTime.reset();  // clear of the launch rate limit
        std::filesystem::remove(log.path);

        const HandledRequest handled = handle(c.request);

        // ASSERT ends the case before programStarts[0] is read when no start was recorded.
        ASSERT_EQ(fake::state().programStarts.size(), 1u);
        EXPECT_EQ(fake::state().programStarts[0].argument, c.argument);
        EXPECT_EQ(handled.action, RequestAction::Answer);
        EXPECT_EQ(handled.answer.serialize(), answer(c.body));
        EXPECT_EQ(log.contents(), c.launchLog);
    }
}

// The context keeps the first request's start time, so the second request, made at once, records
// no launch, yet its answer is the same Success/StartingZanfiro status.
TEST_F(RequestHandlerTest, SecondStartInTheSameSecondIsHeldOffButAnsweredAsStarting) {
    const std::string request = "GET /startZanfiro?request-id=5&callback=cb&userid=u HTTP/1.1";
    handle(request);

    const HandledRequest second = handle(request);

    EXPECT_EQ(fake::state().programStarts.size(), 1u);
    EXPECT_EQ(second.answer.serialize(),
              answer(statusBody("5", "startZanfiro", "Success", "StartingZanfiro")));
}

TEST_F(RequestHandlerTest, QuitWordAsksForTheRejectionThenTheEnd) {
    // The quit word ends handling both when it stands alone and when a whole valid request follows
    // it, and the answer is still the rejection.
    for (const std::string request :
         {"_Wr8p_", "_Wr8p_GET /getAppStatus?request-id=1&callback=cb HTTP/1.1"}) {
        SCOPED_TRACE("request: " + request);
        std::filesystem::remove(log.path);
        const HandledRequest handled = handle(request);
        EXPECT_EQ(handled.action, RequestAction::Quit);
        EXPECT_EQ(handled.answer.serialize(), REJECTION);
        // Only the quit line is logged, so nothing after the quit word is looked at.
        EXPECT_EQ(log.contents(), "  [HTTPServer::handleRequest] quit received!\n");
    }
}

// With originsListed false an origin is echoed without any list check; with it true only an origin
// on the list is served and any other is rejected.
TEST_F(RequestHandlerTest, PageOriginsAreEchoedAndWithAListChecked) {
    const std::string request = "GET /getAppStatus?request-id=1&callback=cb HTTP/1.1\r\n";
    const std::string body = statusBody("1", "getAppStatus", "Success", "NotRunning");
    // The echo keeps the spelling sent, "Shop" with a capital S, even though the list entry is
    // written in lower case with a trailing slash, and it sits between Content-Type and
    // Content-Length.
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
        context.originsListed = c.listed;
        // The list is parsed the same way for every case; only originsListed decides whether it is
        // used.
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
        // When set, the text that must follow "host not allowed: " in the log, with CR, LF and
        // control bytes escaped.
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
        // Without this reset, every served case after the first would fall inside the launch rate
        // limit and record no start.
        context.lastStartTime.reset();
        // The request line already ends in CR LF, so this final CR LF supplies the blank line that
        // ends the head.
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
    // Apart from the quit case, each case also breaks a later rule (no request id, an origin off
    // the empty list, a bad callback, or no HTTP at all). Only the host line is logged, which
    // shows that the Host check runs first and ends handling.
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

// The command is the text before "?", and it must equal the name exactly, so a different case, an
// extra letter or an empty command matches neither check; the pair holds the expected getAppStatus
// and startZanfiro results.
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

}  // namespace zwl
