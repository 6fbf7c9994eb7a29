// The start sequence: stop command, single-instance probe, or becoming the
// server. The program's entry (main.cpp) calls launcherMain and ends the
// process with its code: nothing else ends it.
#pragma once

#include <string>
#include <vector>

namespace zwl {

// How long a stop request waits for the server to finish the request in
// hand; the process ends then, finished or not. Windows ends the process
// soon after the session ends in any case.
constexpr int STOP_GRACE_MS = 3000;

// arguments: the command line, index 0 being the program; empty when the
// command line could not be read. Returns the process's exit code once the
// process may end: after the server has ended, or STOP_GRACE_MS after a stop
// request that it did not finish in time.
int launcherMain(const std::vector<std::string>& arguments);

}  // namespace zwl
