// Appending to a shared file: open with O_APPEND, one fstat, one write.
#include "platform/file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/error.h"
#include "platform/posix/read_all.h"
#include "platform/posix/write_all.h"

namespace platform {

bool AppendFile::open(const std::string& path, SystemError& error) {
    close();
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        error = posix::errorFrom(errno);
        return false;
    }
    handle_ = descriptor;
    struct stat info;
    size_ = ::fstat(descriptor, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
    return true;
}

bool AppendFile::write(const std::string& text, SystemError& error) {
    if (handle_ == CLOSED) {
        error = posix::errorFrom(EBADF);
        return false;
    }
    return posix::writeAll(static_cast<int>(handle_), text.data(), text.size(), error);
}

FileRead readSmallFile(const std::string& path, std::size_t limit, std::string& text, SystemError& error) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileRead::Missing;
        error = posix::errorFrom(errno);
        return FileRead::Failed;
    }
    std::string content;
    const FileRead result =
        posix::readAll(descriptor, limit, content, error) ? FileRead::Read : FileRead::Failed;
    ::close(descriptor);
    if (result == FileRead::Read) text = content;
    return result;
}

bool removeFile(const std::string& path, SystemError& error) {
    if (::unlink(path.c_str()) == 0) return true;
    error = posix::errorFrom(errno);
    return false;
}

bool renameFile(const std::string& from, const std::string& to, SystemError& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = posix::errorFrom(errno);
    return false;
}

void writeStandardOutput(const std::string& text) {
    // A pipe that reports room takes a write of up to PIPE_BUF bytes whole
    // without blocking; the notes are far shorter.
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&output, 1, 0) != 1 || !(output.revents & POLLOUT)) return;
    // A reader that has gone raises SIGPIPE, whose default action ends the
    // process. The launcher ignores it, but this call must not depend on
    // that: the signal is held back for this thread during the write, and
    // taken away again when the write raised it.
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    if (pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0) return;
    ssize_t written;
    do {
        written = ::write(STDOUT_FILENO, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE && !pendingBefore) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool standardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

void printForUser(const std::string& text) {
    // SIGPIPE is ignored (prepareProcess): a reader that has gone is a
    // failed write, and there is nobody left to tell.
    SystemError ignored;
    posix::writeAll(STDOUT_FILENO, text.data(), text.size(), ignored);
}

void AppendFile::close() {
    if (handle_ == CLOSED) return;
    ::close(static_cast<int>(handle_));
    handle_ = CLOSED;
    size_ = -1;
}

}  // namespace platform
