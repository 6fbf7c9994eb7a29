/*
 * Answers the platform tests' questions about the system on POSIX by calling it directly. Fixed
 * errno values name the failures the cases provoke, and small helpers read or set socket options,
 * descriptor flags, file modes and the environment; socket handles are cast to plain descriptors.
 * The SIGPIPE guard saves the previous action when it is made and restores it when it is
 * destroyed, so it must outlive the sends it covers.
 */
#include "native.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace native {

const int CONNECTION_RESET = ECONNRESET;
const int NOT_A_SOCKET = EBADF;
const int SEND_AFTER_SHUTDOWN = EPIPE;
const int REFUSED = ECONNREFUSED;
const int TIMED_OUT = ETIMEDOUT;
const int FILE_NOT_FOUND = ENOENT;
const char* const LINE_END = "\n";

bool isInheritable(platform::Socket s) {
    // Inheritable means FD_CLOEXEC is clear, so a set flag gives false.
    return (fcntl(static_cast<int>(s), F_GETFD) & FD_CLOEXEC) == 0;
}

std::uint16_t localPort(platform::Socket s) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool abortOnClose(platform::Socket s) {
    linger abort{1, 0};
    return setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0;
}

bool shutdownSending(platform::Socket s) {
    return shutdown(static_cast<int>(s), SHUT_WR) == 0;
}

bool askToReuseAddress(platform::Socket s) {
    int on = 1;
    return setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool runningUnderWine() {
    return false;
}

bool standardOutputToAPipe(StuckPipe state) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    if (state == StuckPipe::ReaderGone) {
        close(ends[0]);
        return dup2(ends[1], STDOUT_FILENO) == STDOUT_FILENO;
    }
    // Writes single bytes without blocking until the kernel refuses with EAGAIN, which means the
    // pipe is full. The write end is then put back to blocking, so the next write waits forever,
    // while the open read end is never read.
    if (fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) return false;
    const char byte = 'x';
    while (write(ends[1], &byte, 1) == 1) {
    }
    if (errno != EAGAIN || fcntl(ends[1], F_SETFL, 0) != 0) return false;
    return dup2(ends[1], STDOUT_FILENO) == STDOUT_FILENO;
}

void endAtOnce(int code) {
    _exit(code);
}

int processId() {
    return static_cast<int>(getpid());
}

std::string ownProgram() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

void setEnvironment(const char* name, const std::string& value) {
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

bool letOthersChange(const std::string& path) {
    struct stat info;
    // Keeps every existing permission bit and adds only write for others; for example, mode 0755
    // becomes 0757.
    return ::stat(path.c_str(), &info) == 0 && ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWOTH) == 0;
}

GonePeerSignalAtDefault::GonePeerSignalAtDefault() {
    // The previous action is kept on the heap behind a void pointer, which the destructor restores
    // and frees.
    struct sigaction* previous = new struct sigaction();
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaults, previous);
    saved_ = previous;
}

GonePeerSignalAtDefault::~GonePeerSignalAtDefault() {
    struct sigaction* previous = static_cast<struct sigaction*>(saved_);
    sigaction(SIGPIPE, previous, nullptr);
    delete previous;
}

}  // namespace native
