// The routine of the server thread.
#pragma once

#include "server/http_server.h"

extern const char* const LAUNCHER_NAME;     // "zanfiroWebLauncher"
extern const char* const LAUNCHER_VERSION;  // project(VERSION) in CMakeLists.txt
extern const char* const LAUNCHER_DATE;     // the date the banner gives beside it

// Banner, server object, listener, connection loop; returns how the server
// ended.
ServerEnd runServer();

// runServer, then the end of the process: 0 after the quit word, 1 after a
// fault. The one place where the server ends the process.
[[noreturn]] void serverThreadMain();
