#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/request_params.h"

namespace zwl {

namespace {

struct SplitCase {
    std::string text;
    std::vector<std::string> pieces;
};

TEST(Split, PiecesBetweenDelimiters) {
    const std::vector<SplitCase> cases = {
        {"a&b", {"a", "b"}},
        {"a&&b", {"a", "", "b"}},
        {"&a", {"", "a"}},
        {"a&", {"a"}},
        {"&", {""}},
        {"", {}},
        {"&&", {"", ""}},
        {"abc", {"abc"}},
        {"a=1&b=2=3", {"a=1", "b=2=3"}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(split(c.text, '&'), c.pieces) << "text: " << c.text;
}

TEST(Split, AppendsToTheGivenVectorAndReturnsIt) {
    std::vector<std::string> pieces = {"kept"};
    std::vector<std::string>& returned = split("x;y", ';', pieces);
    EXPECT_EQ(&returned, &pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "x", "y"}));
}

struct ParamsCase {
    std::string url;
    std::string command, secretKey, requestId, callback, to, userId;
};

TEST(RequestParams, FieldsFromTheQuery) {
    const std::vector<ParamsCase> cases = {
        // url                                   command        secret  id   callback to  user
        {"", "", "", "", "", "", ""},
        {"getAppStatus", "", "", "", "", "", ""},
        {"?request-id=5", "", "", "5", "", "", ""},
        {"startZanfiro?request-id=12&callback=cb&userid=u7&to=x&foo=bar&request-id=13", "startZanfiro", "",
         "13", "cb", "x", "u7"},
        {"getAppStatus?secret-key=s3&request-id=1", "getAppStatus", "s3", "1", "", "", ""},
        // Keys match whole and case-sensitively.
        {"c?Request-Id=3&request-id2=3", "c", "", "", "", "", ""},
        // A value keeps further "=".
        {"c?request-id=a=b", "c", "", "a=b", "", "", ""},
        // The last item for a field wins, whichever of its keys it uses.
        {"c?callback=a&jasonp=b", "c", "", "", "b", "", ""},
        {"c?jasonp=a&amp;callback=b", "c", "", "", "b", "", ""},
        {"c?amp;callback=cb", "c", "", "", "cb", "", ""},
        {"c?request-id=7&request-id=", "c", "", "", "", "", ""},
        // Empty items and the empty key are skipped.
        {"c?&&request-id=3&", "c", "", "3", "", "", ""},
        {"c?=5&request-id=3", "c", "", "3", "", "", ""},
        // Nothing is decoded or trimmed.
        {"c?userid=a%20b+c &to= x", "c", "", "", "", " x", "a%20b+c "},
        // Only the first "?" separates the command.
        {"c?to=a?b", "c", "", "", "", "a?b", ""},
    };
    for (const ParamsCase& c : cases) {
        const RequestParams params(c.url);
        SCOPED_TRACE("url: " + c.url);
        EXPECT_EQ(params.url, c.url);
        EXPECT_EQ(params.command, c.command);
        EXPECT_EQ(params.secretKey, c.secretKey);
        EXPECT_EQ(params.requestId, c.requestId);
        EXPECT_EQ(params.callback, c.callback);
        EXPECT_EQ(params.to, c.to);
        EXPECT_EQ(params.userId, c.userId);
    }
}

TEST(RequestParams, ItemWithoutEqualsIsAKeyWithEmptyValue) {
    // A bare "request-id" must not pass as a request id, and a bare key
    // empties its field like "key=" does.
    const RequestParams bare("getAppStatus?request-id&to");
    EXPECT_EQ(bare.requestId, "");
    EXPECT_EQ(bare.to, "");

    const RequestParams emptied("getAppStatus?request-id=9&callback=cb&request-id&callback");
    EXPECT_EQ(emptied.requestId, "");
    EXPECT_EQ(emptied.callback, "");
}

}  // namespace

}  // namespace zwl
