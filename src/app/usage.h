// zanfiroWebLauncher --help and --version: what a person asks the program
// on the command line. Printed, never logged; the process probes no port,
// rotates no log and serves nothing.
#pragma once

#include <string>
#include <vector>

namespace zwl {

// True when the only argument after the program is --help or --version;
// then nothing else on the command line is looked at by anyone else. With
// anything beside it, the arguments go their usual way.
bool isUsageCommand(const std::vector<std::string>& arguments);

// Prints the usage (the commands, this user's files, where the log is, the
// manual page) or the name and version the build was made with. Returns
// the exit code, 0.
int printUsage(const std::vector<std::string>& arguments);

}  // namespace zwl
