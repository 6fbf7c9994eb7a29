// Lock files with flock, whole-file replacement with a flushed temporary
// file and rename.
#include "platform/private_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/error.h"
#include "platform/posix/write_all.h"

namespace platform {

namespace {

int openRetrying(const char* path, int flags, mode_t mode) {
    int descriptor;
    do {
        descriptor = ::open(path, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

}  // namespace

FileLock::Attempt FileLock::tryLock(const std::string& path, SystemError& error) {
    release();
    // The user's own: 0600, like the store it guards.
    const int descriptor = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = posix::errorFrom(errno);
        return Attempt::Failed;
    }
    int result;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int number = errno;
        ::close(descriptor);
        if (number == EWOULDBLOCK) return Attempt::Busy;
        error = posix::errorFrom(number);
        return Attempt::Failed;
    }
    handle_ = descriptor;
    return Attempt::Locked;
}

bool FileLock::isHeldFileAt(const std::string& path) const {
    if (handle_ == CLOSED) return false;
    struct stat held, named;
    return ::fstat(static_cast<int>(handle_), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void FileLock::release() {
    if (handle_ == CLOSED) return;
    // Closing the only descriptor of this open file releases its lock.
    ::close(static_cast<int>(handle_));
    handle_ = CLOSED;
}

bool replaceFileWhole(const std::string& path, const std::string& content, SystemError& error) {
    // One fixed name: callers replace a file only while they hold its lock,
    // and a name left by a writer that died is simply written over.
    const std::string temporary = path + ".new";
    const int descriptor = openRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = posix::errorFrom(errno);
        return false;
    }
    bool written = posix::writeAll(descriptor, content.data(), content.size(), error);
    if (written && ::fsync(descriptor) != 0) {
        error = posix::errorFrom(errno);
        written = false;
    }
    if (::close(descriptor) != 0 && written) {
        error = posix::errorFrom(errno);
        written = false;
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = posix::errorFrom(errno);
        written = false;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with its folder.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int directory = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return true;
}

bool moveFileReplacing(const std::string& from, const std::string& to, SystemError& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = posix::errorFrom(errno);
    return false;
}

}  // namespace platform
