// The routine of the server thread.
#pragma once

extern const char* const LAUNCHER_NAME;     // "zanfiroWebLauncher"
extern const char* const LAUNCHER_VERSION;  // project(VERSION) in CMakeLists.txt
extern const char* const LAUNCHER_DATE;     // the date the banner gives beside it

// Banner, server object, listener, connection loop. Does not return while the
// server serves; the process ends from inside the loop.
void serverThreadMain();
