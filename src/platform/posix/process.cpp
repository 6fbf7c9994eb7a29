// The process on POSIX: pthreads, stop signals as the request to stop, and
// posix_spawn for the desktop program.
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/posix/error.h"

extern char** environ;

namespace platform {

namespace {

// The requests to quit that reach a POSIX process from outside: systemd's
// stop, Ctrl-C in a terminal, the end of the terminal session.
void stopSignals(sigset_t& set) {
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
}

// The thread that waits for stop requests, and whether another thread has
// released it (releaseMainThread).
pthread_t mainThread;
std::atomic<bool> mainReleased{false};
// What releaseMainThread sends the main thread: blocked everywhere like the
// stop signals, so it only ever ends the main thread's sigwait.
constexpr int RELEASE_SIGNAL = SIGUSR1;

// The stop signals and the release, blocked in the main thread before any
// other thread starts, so every thread inherits them blocked.
void waitedSignals(sigset_t& set) {
    stopSignals(set);
    sigaddset(&set, RELEASE_SIGNAL);
}

}  // namespace

// Shared by the thread and its Thread: whichever goes last frees it.
struct Thread::State {
    std::function<void()> routine;
    pthread_t id{};
    std::mutex mutex;
    std::condition_variable returnedSignal;
    bool returned = false;  // the routine has returned
    bool joined = false;
};

namespace {

void* runThread(void* parameter) {
    std::unique_ptr<std::shared_ptr<Thread::State>> owner(
        static_cast<std::shared_ptr<Thread::State>*>(parameter));
    const std::shared_ptr<Thread::State> state = *owner;
    owner.reset();
    state->routine();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->returned = true;
    state->returnedSignal.notify_all();
    return nullptr;
}

// Creates a thread with every signal blocked while it starts (the caller
// blocks them), so it never takes a signal meant for the main thread's
// wait; detached when nobody will join it.
int createThread(void* (*routine)(void*), void* parameter, std::size_t stackSize, bool detached,
                 pthread_t& thread) {
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) return error;
    if (detached) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
    error = pthread_create(&thread, &attributes, routine, parameter);
    pthread_attr_destroy(&attributes);
    return error;
}

// Started programs are our children until they end; each gets a small thread
// that waits for it, so none stays behind as a zombie. This changes nothing
// process-wide (SIGCHLD keeps its default), so other waits are unaffected.
// Children whose waiter could not be started are collected on the next start.
std::mutex unwatchedMutex;
std::vector<pid_t> unwatchedChildren;

void* waitForChild(void* parameter) {
    pid_t child = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(parameter));
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

void collectUnwatchedChildren() {
    std::lock_guard<std::mutex> lock(unwatchedMutex);
    for (std::size_t i = 0; i < unwatchedChildren.size();) {
        pid_t result = waitpid(unwatchedChildren[i], nullptr, WNOHANG);
        if (result == 0) {
            ++i;
        } else {
            unwatchedChildren.erase(unwatchedChildren.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void watchChild(pid_t child) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t waiter;
    int error = createThread(waitForChild, reinterpret_cast<void*>(static_cast<std::intptr_t>(child)),
                             64 * 1024, true, waiter);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) {
        std::lock_guard<std::mutex> lock(unwatchedMutex);
        unwatchedChildren.push_back(child);
    }
}

}  // namespace

void prepareProcess() {
    // A write to a peer or a reader that has gone fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    mainThread = pthread_self();
}

bool startThread(std::function<void()> routine, Thread& thread, SystemError& failure) {
    sigset_t set;
    waitedSignals(set);
    int error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (error == 0) {
        std::shared_ptr<Thread::State> state(new (std::nothrow) Thread::State());
        auto* start = state ? new (std::nothrow) std::shared_ptr<Thread::State>(state) : nullptr;
        if (!start) {
            error = ENOMEM;
        } else {
            state->routine = std::move(routine);
            error = createThread(runThread, start, 0, false, state->id);
            if (error != 0) {
                delete start;
            } else {
                thread.state_ = state;
            }
        }
    }
    if (error == 0) return true;
    failure = posix::errorFrom(error);
    return false;
}

Thread::~Thread() {
    if (state_ && !state_->joined) pthread_detach(state_->id);
}

bool Thread::waitForEnd(int timeoutMs) {
    if (!state_) return false;
    if (state_->joined) return true;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->returnedSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                             [this] { return state_->returned; }))
            return false;
    }
    // Past its routine, the thread has only to return: the join is short.
    pthread_join(state_->id, nullptr);
    state_->joined = true;
    return true;
}

MainWait waitOnMainThread(const std::function<void()>& onStop) {
    sigset_t set;
    waitedSignals(set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
        // A release sent before this wait began is pending, not lost.
        if (mainReleased.load()) return MainWait{MainWaitEnd::Released, 0};
        int signalNumber = 0;
        if (sigwait(&set, &signalNumber) != 0) continue;
        // A release signal from outside the process releases nothing.
        if (signalNumber == RELEASE_SIGNAL) continue;
        onStop();
        return MainWait{MainWaitEnd::StopRequest, 0};
    }
}

void releaseMainThread() {
    mainReleased.store(true);
    pthread_kill(mainThread, RELEASE_SIGNAL);
}

bool startProgram(const std::string& file, const std::string& argument, const std::string& directory,
                  SystemError& failure) {
    collectUnwatchedChildren();

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        failure = posix::errorFrom(ENOMEM);
        return false;
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        failure = posix::errorFrom(ENOMEM);
        return false;
    }

    int error = posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    if (error == 0)
        error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Our sockets are close-on-exec already; this also keeps out anything a
    // library opened without that flag. Output and errors stay shared.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

    // Its own session, so it outlives the launcher and its terminal; default
    // dispositions and an empty mask, not the launcher's blocked stop signals.
    sigset_t defaults, empty;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&empty);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &empty);
    if (error == 0)
        error = posix_spawnattr_setflags(
            &attributes,
            static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    pid_t child = -1;
    if (error == 0) {
        // Exactly two arguments: the user id is one of them whatever it holds.
        std::string program = file;
        std::string parameter = argument;
        char* childArguments[] = {&program[0], &parameter[0], nullptr};
        error = posix_spawn(&child, file.c_str(), &actions, &attributes, childArguments, environ);
    }

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        failure = posix::errorFrom(error);
        return false;
    }

    watchChild(child);
    return true;
}

}  // namespace platform
