// Request handling as the server drives it: a complete request handed
// over with a context of its own, and the log it writes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fake/fake_platform.h"
#include "protocol/request_handler.h"
#include "protocol/request_reader.h"
#include "unit/log_test_support.h"

namespace zwl {

namespace handlertest {

using logtest::TempLog;

const std::string REJECTION = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";

class RequestHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { fake::state().programFolders = {"/pf86"}; }

    // The request as the server hands it over: read whole, then the close.
    HandledRequest handle(const std::string& bytes) {
        RequestReader reader;
        reader.feed(bytes.data(), bytes.size());
        reader.finish();
        return handleRequest(reader.request(), context);
    }

    // Declared first: resets the fake platform before SetUp fills it.
    TempLog log;
    RequestContext context;
};

}  // namespace handlertest

}  // namespace zwl
