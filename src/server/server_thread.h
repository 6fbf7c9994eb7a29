// What the server thread runs.
#pragma once

#include "platform/stop_channel.h"
#include "server/server.h"

namespace zwl {

extern const char* const LAUNCHER_NAME;     // "zanfiroWebLauncher"
extern const char* const LAUNCHER_VERSION;  // project(VERSION) in CMakeLists.txt
extern const char* const LAUNCHER_DATE;     // the date the banner gives beside it

// Banner, server, loop; returns how the server ended. stop is heard during
// the bind retries and between requests.
ServerEnd runServer(const platform::StopChannel& stop);

// The process's exit code after the server ended on its own: 0 after the
// quit word, 1 after a fault. (After a stop request the request's own code
// counts.)
int exitCodeOf(ServerEnd end);

}  // namespace zwl
