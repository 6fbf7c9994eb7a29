// The request reader fed the bytes of one connection in pieces, split at
// every point, as TCP may deliver them: what it answers and what it gives
// handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/request_reader.h"

namespace zwl {

namespace {

std::string operator""_b(const char* text, std::size_t size) {
    return std::string(text, size);  // keeps NUL bytes
}

std::string cutAtNul(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

struct Field {
    int count = 0;
    bool folded = false;
    std::string value;
    std::string sent;
};

void expectField(const HeaderField& got, const Field& expected, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(got.count, expected.count);
    EXPECT_EQ(got.folded, expected.folded);
    EXPECT_EQ(got.value, expected.value);
    EXPECT_EQ(got.asSent(), expected.sent);
}

// What feeding the bytes in two pieces, cut after `split` bytes, ends in:
// the second piece is fed only while the first leaves the request
// incomplete, as the server does; a request still incomplete then is ended
// by the client's close.
struct Fed {
    ReadVerdict afterFirst;
    ReadVerdict beforeClose;
    std::string fedBytes;  // what the reader took before its verdict
};
Fed feedSplit(RequestReader& reader, const std::string& bytes, std::size_t split) {
    reader.restart();
    Fed fed;
    fed.afterFirst = reader.feed(bytes.data(), split);
    fed.fedBytes = bytes.substr(0, split);
    fed.beforeClose = fed.afterFirst;
    if (fed.afterFirst == ReadVerdict::Incomplete && split < bytes.size()) {
        fed.beforeClose = reader.feed(bytes.data() + split, bytes.size() - split);
        fed.fedBytes = bytes;
    }
    if (fed.beforeClose == ReadVerdict::Incomplete) {
        EXPECT_EQ(reader.finish(), ReadVerdict::Complete);
    }
    return fed;
}

struct RequestCase {
    const char* name;
    std::string bytes;
    bool headEnds;  // complete without the client's close
    std::string url;
    Field origin;
    Field host;
};

// Requests that begin like HTTP: whatever the split, the same request.
TEST(RequestReader, RequestsInPiecesAtEverySplitGiveTheSameRequest) {
    const std::vector<RequestCase> cases = {
        {"a browser's request",
         "GET /getAppStatus?request-id=7&callback=cb HTTP/1.1\r\nHost: 127.0.0.1:5560\r\n"
         "Origin: http://localhost:8000\r\nAccept: */*\r\n\r\n",
         true,
         "getAppStatus?request-id=7&callback=cb",
         {1, false, "http://localhost:8000", "http://localhost:8000"},
         {1, false, "127.0.0.1:5560", "127.0.0.1:5560"}},
        {"header names in any case, values without the blanks and tabs around them",
         "GET /a HTTP/1.1\r\nORIGIN:http://a.example\r\nhost: \t LOCALHOST \t\r\n\r\n",
         true,
         "a",
         {1, false, "http://a.example", "http://a.example"},
         {1, false, "LOCALHOST", "LOCALHOST"}},
        {"names that only contain or resemble the ones read",
         "GET /a HTTP/1.1\r\nX-Origin: http://a.example\r\nOrigin-Agent-Cluster: ?1\r\n"
         "Origin : http://a.example\r\nHosts: x\r\nHost\r\n\r\n",
         true,
         "a",
         {},
         {}},
        {"repeated lines: counted, the last value kept, all logged as sent",
         "GET /a HTTP/1.1\r\nOrigin: http://a.example\r\nHost: 127.0.0.1\r\norigin: \r\n"
         "HOST: evil.example:5560\r\n\r\n",
         true,
         "a",
         {2, false, "", "http://a.example\r\norigin:"},
         {2, false, "evil.example:5560", "127.0.0.1\r\nHOST: evil.example:5560"}},
        {"folded values",
         "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n  .evil.test\r\nOrigin: http://a.example\r\n\t.evil\r\n"
         "\r\n",
         true,
         "a",
         {1, true, "http://a.example", "http://a.example\r\n\t.evil"},
         {1, true, "127.0.0.1", "127.0.0.1\r\n  .evil.test"}},
        {"a continuation of another header folds neither",
         "GET /a HTTP/1.1\r\nHost: localhost\r\nX: a\r\n b\r\nOrigin: http://a.example\r\n\r\n",
         true,
         "a",
         {1, false, "http://a.example", "http://a.example"},
         {1, false, "localhost", "localhost"}},
        {"neither the request line nor what follows the head is a header",
         "GET /Origin: x HTTP/1.1\r\n\r\nOrigin: http://a.example\r\nHost: evil.example\r\n\r\n",
         true,
         "Origin: x",
         {},
         {}},
        {"bare LF line ends: headers read, but only CR LF CR LF ends the head",
         "GET /x?request-id=1 HTTP/1.1\nOrigin: http://a.example\nHost: localhost\n\n",
         false,
         "x?request-id=1",
         {1, false, "http://a.example", "http://a.example"},
         {1, false, "localhost", "localhost"}},
        {"a head cut short by the close",
         "GET /x?request-id=1 HTTP/1.1\r\nHost: localhost:5560\r\nOrigin: http://a.example",
         false,
         "x?request-id=1",
         {1, false, "http://a.example", "http://a.example"},
         {1, false, "localhost:5560", "localhost:5560"}},
        {"a NUL ends the text, also for bytes that come in a later piece, but not the head",
         "GET /getAppStatus?callback=cb\0&request-id=1 HTTP/1.1\r\nHost: evil.example\r\n\r\n"_b,
         true,
         "getAppStatus?callback=cb",
         {},
         {}},
        {"a NUL in the middle of GET",
         "G\0ET /getAppStatus?request-id=1 HTTP/1.1\r\n\r\n"_b,
         true,
         "",
         {},
         {}},
        // The URL: from five characters after "GET" to the last blank of its line.
        {"no version", "GET /favicon.ico HTTP/1.1", false, "favicon.ico", {}, {}},
        {"the empty target", "GET / HTTP/1.1\r\n\r\n", true, "", {}, {}},
        {"two characters after GET skipped unseen", "GETxxa HTTP/1.1", false, "a", {}, {}},
        {"HTTP inside the target is part of it",
         "GET /getAppStatus?request-id=7&callback=abHTTPcd HTTP/1.1\r\n\r\n",
         true,
         "getAppStatus?request-id=7&callback=abHTTPcd",
         {},
         {}},
        {"HTTP in a user id",
         "GET /startZanfiro?request-id=1&userid=HTTPuser HTTP/1.1\r\n\r\n",
         true,
         "startZanfiro?request-id=1&userid=HTTPuser",
         {},
         {}},
        {"HTTP at the end", "GET /xHTTP", false, "xHTTP", {}, {}},
        {"the version as the target", "GET /HTTP/1.1", false, "HTTP/1.1", {}, {}},
        {"raw blanks in a hand-made target",
         "GET /startZanfiro?userid=u 7\"x -evil=1 HTTP/1.1\r\n\r\n",
         true,
         "startZanfiro?userid=u 7\"x -evil=1",
         {},
         {}},
        {"a target without version ends with its line",
         "GET /a?to=1\r\nHost: b c\r\n\r\n",
         true,
         "a?to=1",
         {},
         {1, false, "b c", "b c"}},
        {"a trailing blank", "GET /a ", false, "a", {}, {}},
        {"text ending before the target", "GET /", false, "", {}, {}},
        {"text ending in GET", "GET", false, "", {}, {}},
        {"a blank and a line end where the target would be", "GET  \r\n", false, "", {}, {}},
    };
    RequestReader reader;  // one reader for all, as a slot's, started afresh each time
    for (const RequestCase& c : cases) {
        for (std::size_t split = 1; split <= c.bytes.size(); ++split) {
            SCOPED_TRACE(std::string(c.name) +
                         (split == c.bytes.size() ? ", whole" : ", split after " + std::to_string(split)));
            const Fed fed = feedSplit(reader, c.bytes, split);
            // Once the head has ended a later piece is not awaited, so only
            // a split inside the head leaves it incomplete.
            if (split < c.bytes.size() && fed.afterFirst == ReadVerdict::Complete) {
                EXPECT_TRUE(c.headEnds);
                EXPECT_NE(c.bytes.substr(0, split).find("\r\n\r\n"), std::string::npos);
            }
            EXPECT_EQ(fed.beforeClose, c.headEnds ? ReadVerdict::Complete : ReadVerdict::Incomplete);
            EXPECT_EQ(reader.receivedBytes(), fed.fedBytes.size());
            const ReceivedRequest& request = reader.request();
            EXPECT_EQ(request.text, cutAtNul(fed.fedBytes));
            EXPECT_EQ(request.url, c.url);
            expectField(request.origin, c.origin, "Origin");
            expectField(request.host, c.host, "Host");
        }

        // One byte at a time: the blank line spread over four reads ends the
        // head at its last byte.
        SCOPED_TRACE(std::string(c.name) + ", byte by byte");
        reader.restart();
        std::size_t fed = 0;
        ReadVerdict verdict = ReadVerdict::Incomplete;
        while (verdict == ReadVerdict::Incomplete && fed < c.bytes.size())
            verdict = reader.feed(&c.bytes[fed++], 1);
        EXPECT_EQ(verdict, c.headEnds ? ReadVerdict::Complete : ReadVerdict::Incomplete);
        if (c.headEnds) {
            EXPECT_EQ(c.bytes.find("\r\n\r\n") + 4, fed);
        } else {
            reader.finish();
        }
        EXPECT_EQ(reader.request().text, cutAtNul(c.bytes.substr(0, fed)));
        EXPECT_EQ(reader.request().url, c.url);
        expectField(reader.request().origin, c.origin, "Origin");
        expectField(reader.request().host, c.host, "Host");
    }
}

struct NotARequestCase {
    const char* name;
    std::string bytes;
    std::size_t decidedAfter;  // bytes until it can no longer begin "GET"
    std::string url;           // of the whole text
};

// Texts that cannot begin a request are handled as soon as that is plain,
// with what has arrived: the probe and the quit word come in one piece.
TEST(RequestReader, TextsThatCannotBeginARequestAreCompleteAtOnce) {
    const std::vector<NotARequestCase> cases = {
        {"the probe", "ciao", 1, ""},
        {"one byte", "x", 1, ""},
        {"the quit word", "_Wr8p_", 1, ""},
        {"the quit word before a request", "_Wr8p_GET /getAppStatus?request-id=1&callback=cb HTTP/1.1", 1,
         "getAppStatus?request-id=1&callback=cb"},
        {"the first GET counts wherever it stands", "XGET /a?to=1 HTTP/1.1", 1, "a?to=1"},
        {"no GET", "/a?to=1 HTTP/1.1", 1, ""},
        {"GET in lower case", "get /a?to=1 http/1.1", 1, ""},
        {"another method", "PUT /getAppStatus?request-id=1 HTTP/1.1\r\n\r\n", 1, ""},
        {"HTTP before GET", "HTTP/1.1 GET", 1, ""},
        {"GET at the very end", "HTTPGET", 1, ""},
        {"the start of GET, then something else", "GEX /getAppStatus?request-id=1", 3, ""},
        {"a NUL first", "\0GET /getAppStatus?request-id=1 HTTP/1.1\r\n\r\n"_b, 1, ""},
    };
    RequestReader reader;
    for (const NotARequestCase& c : cases) {
        for (std::size_t split = 1; split <= c.bytes.size(); ++split) {
            SCOPED_TRACE(std::string(c.name) + ", first piece " + std::to_string(split));
            const Fed fed = feedSplit(reader, c.bytes, split);
            EXPECT_EQ(fed.afterFirst,
                      split < c.decidedAfter ? ReadVerdict::Incomplete : ReadVerdict::Complete);
            EXPECT_EQ(fed.beforeClose, ReadVerdict::Complete);
            EXPECT_EQ(fed.fedBytes, split < c.decidedAfter ? c.bytes : c.bytes.substr(0, split));
            EXPECT_EQ(reader.request().text, cutAtNul(fed.fedBytes));
            if (fed.fedBytes == c.bytes) {
                EXPECT_EQ(reader.request().url, c.url);
            }
        }
    }
}

TEST(RequestReader, SixtyFourKibibytesAreTooLongWhateverTheyHold) {
    const std::string head = "GET /getAppStatus?request-id=1&callback=cb HTTP/1.1\r\n\r\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"a head that never ends", "GET /" + std::string(MAX_REQUEST_BYTES, 'a')},
        {"a whole request and more behind it", head + std::string(MAX_REQUEST_BYTES, 'z')},
        {"a text that cannot begin a request", "ciao" + std::string(MAX_REQUEST_BYTES, 'c')},
        {"bytes after a NUL count", "GET /\0"_b + std::string(MAX_REQUEST_BYTES, '\0')},
    };
    RequestReader reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In pieces of 1000 bytes: one byte short of the bound is not yet too
        // long; the byte that reaches it is.
        reader.restart();
        std::size_t fed = 0;
        while (fed + 1000 < MAX_REQUEST_BYTES) {
            EXPECT_NE(reader.feed(c.bytes.data() + fed, 1000), ReadVerdict::TooLong) << fed;
            fed += 1000;
        }
        EXPECT_NE(reader.feed(c.bytes.data() + fed, MAX_REQUEST_BYTES - 1 - fed), ReadVerdict::TooLong);
        EXPECT_EQ(reader.feed(c.bytes.data() + MAX_REQUEST_BYTES - 1, 1), ReadVerdict::TooLong);
        EXPECT_EQ(reader.finish(), ReadVerdict::TooLong) << "the client's close changes nothing";
        EXPECT_EQ(reader.request().text, cutAtNul(c.bytes.substr(0, MAX_REQUEST_BYTES)));

        // Whole, in one piece.
        reader.restart();
        EXPECT_EQ(reader.feed(c.bytes.data(), c.bytes.size()), ReadVerdict::TooLong);
    }
}

TEST(RequestReader, FieldsFollowTheTextWhenMoreArrivesAfterTheVerdict) {
    // A full read is followed by the next at once: what it brings belongs to
    // the request handled in that pass.
    RequestReader reader;
    EXPECT_EQ(reader.feed("ciao ", 5), ReadVerdict::Complete);
    EXPECT_EQ(reader.request().url, "");
    const std::string more = "GET /x?request-id=1 HTTP/1.1\r\nHost: localhost\r\n\r\n";
    EXPECT_EQ(reader.feed(more.data(), more.size()), ReadVerdict::Complete);
    EXPECT_EQ(reader.request().text, "ciao " + more);
    EXPECT_EQ(reader.request().url, "x?request-id=1");
    EXPECT_EQ(reader.request().host.value, "localhost");
}

}  // namespace

}  // namespace zwl
