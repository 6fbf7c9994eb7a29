// The process: its start, its threads, its end, and the programs it starts.
// The program's entry (app/main.cpp) is the same on every system and asks
// for the first two here.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// What a process of the launcher sets up before anything else runs. On POSIX
// a peer or an output reader that has gone is an error to handle where it
// happens, never the end of the process: SIGPIPE is ignored (started
// programs get the default back, see startProgram). Windows needs nothing.
void prepareProcess();

// The process's arguments in UTF-8, index 0 being the program; argc and argv
// are those main() received. POSIX hands them on as they are. Windows splits
// its own wide command line by the shell's rules instead: main()'s copy is in
// the ANSI code page, whose lossy conversion could map another text (say,
// full-width letters) onto "-kill". None when the command line cannot be
// read.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Starts routine on a new, detached thread. Returns 0, or the system's error
// number. Requests to stop the process from outside reach only
// waitForStopRequest(), never the new thread.
int startThread(void (*routine)());

// Keeps the calling (main) thread waiting until the process is asked to stop
// from outside, and returns the exit code that request carries (a quit
// message's parameter on Windows; 0 for a stop signal on POSIX).
int waitForStopRequest();

// Ends the whole process, all threads with it.
[[noreturn]] void exitProcess(int code);

// Starts file with exactly one argument, in directory, without waiting for
// it. On failure, error says why.
bool startProgram(const std::string& file, const std::string& argument, const std::string& directory,
                  SystemError& error);

}  // namespace platform
