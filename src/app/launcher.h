// The start sequence: stop command, single-instance probe, or becoming the
// server. The program's entry (main.cpp) calls runLauncher.
#pragma once

#include <string>
#include <vector>

// arguments: the command line, index 0 being the program; empty when the
// command line could not be read. Returns the process's exit code.
int launcherMain(const std::vector<std::string>& arguments);

// Runs launcherMain and ends the process with its code. Ended here rather
// than by returning: returning would destroy static objects while the
// server thread may still use them.
[[noreturn]] void runLauncher(const std::vector<std::string>& arguments);
