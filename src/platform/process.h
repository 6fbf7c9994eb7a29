// The process: its start, its threads, its end, and the programs it starts.
// The program's entry (app/main.cpp) is the same on every system and asks
// for the first two here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// What a process of the launcher sets up before anything else runs. On POSIX
// a peer or an output reader that has gone is an error to handle where it
// happens, never the end of the process: SIGPIPE is ignored (started
// programs get the default back, see startProgram), and the main thread is
// the one releaseMainThread wakes. On Windows the main thread's message
// queue and its hidden session window (see waitOnMainThread) are made here,
// so that nothing sent to them before the wait is lost.
void prepareProcess();

// The process's arguments in UTF-8, index 0 being the program; argc and argv
// are those main() received. POSIX hands them on as they are. Windows splits
// its own wide command line by the shell's rules instead: main()'s copy is in
// the ANSI code page, whose lossy conversion could map another text (say,
// full-width letters) onto "-kill". None when the command line cannot be
// read.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// A thread that startThread started, which the process waits for before it
// ends, so that it ends with one thread: under Wine a process that ended
// while another of its threads was still returning was now and then ended
// by SIGKILL instead of with its code. A thread not waited for to its end
// is let go with its Thread and ends with the process.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits at most timeoutMs for the thread to end: its routine has
    // returned and the system has let the thread go. True when it has (and
    // at once when it had before); false when it has not, or none was
    // started.
    bool waitForEnd(int timeoutMs);

    struct State;  // the backend's

private:
    friend bool startThread(std::function<void()> routine, Thread& thread, SystemError& error);
    std::shared_ptr<State> state_;
};

// Starts routine on a new thread that thread names; false, with the
// system's words in error, when none can be had. Requests to stop the
// process from outside reach only waitOnMainThread(), never the new thread.
bool startThread(std::function<void()> routine, Thread& thread, SystemError& error);

// How the main thread's wait ended.
enum class MainWaitEnd {
    StopRequest,  // the process was asked to stop from outside
    Released,     // another thread called releaseMainThread()
};
struct MainWait {
    MainWaitEnd end = MainWaitEnd::Released;
    int code = 0;  // StopRequest: the exit code it carries (a quit message's
                   // parameter on Windows; 0 for a signal or a session end)
};

// Keeps the calling (main) thread waiting until the process is asked to stop
// from outside, or until releaseMainThread(). POSIX: SIGTERM, SIGINT, SIGHUP
// (taken with sigwait: blocked in every thread startThread starts). Windows:
// a quit message to the thread, or a hidden top-level window's WM_CLOSE or
// WM_ENDSESSION, the only way a program without a window hears the session
// end. On a stop request onStop runs once, on the main thread, before the
// wait returns: at the end of a Windows session inside the window's message
// handling, because the system ends the process as soon as that returns.
// onStop must therefore finish the work it stops, within a bound of its own.
MainWait waitOnMainThread(const std::function<void()>& onStop);

// From any thread, before or during waitOnMainThread: makes it return
// Released. A second call changes nothing.
void releaseMainThread();

// Ends the whole process, all threads with it, without exit handlers or
// static destructors. Only main() calls it.
[[noreturn]] void exitProcess(int code);

// Starts file with exactly one argument, in directory, without waiting for
// it. On failure, error says why, in the system's words.
bool startProgram(const std::string& file, const std::string& argument, const std::string& directory,
                  SystemError& error);

}  // namespace platform
