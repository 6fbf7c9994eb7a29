// Trusted files as OpenSSH's StrictModes trusts authorized_keys: the file
// that was opened is judged (fstat), then every folder of its real path,
// and it is read from the descriptor that was judged.
#include "platform/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/posix/environment.h"
#include "platform/posix/error.h"
#include "platform/posix/file_stamp.h"
#include "platform/posix/read_all.h"

namespace platform {

namespace {

std::string words(int number) {
    return posix::errorFrom(number).text;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The real path of path, without links, "." or ".."; empty when there is
// none, with errno set.
std::string realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string real = resolved;
    std::free(resolved);
    return real;
}

// Why others than the keeper may change what info describes (shown names
// it); empty when they cannot.
std::string openToOthers(const struct stat& info, const std::string& shown, Keeper keeper, bool isFolder) {
    const uid_t self = ::geteuid();
    if (keeper == Keeper::Administrators && info.st_uid != 0) return shown + " is not owned by root";
    if (keeper == Keeper::User && info.st_uid != 0 && info.st_uid != self)
        return shown + " is owned by uid " + std::to_string(info.st_uid) + ", neither yours (uid " +
               std::to_string(self) + ") nor root's";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return std::string();
    // Others may add files to a sticky folder of root's, but neither remove
    // nor rename what is not theirs: a user's home may lie below one. A
    // machine-wide file has no business there.
    if (isFolder && keeper == Keeper::User && info.st_uid == 0 && (info.st_mode & S_ISVTX)) return std::string();
    return shown + " is writable by group or others";
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// Every folder that is judged for a file whose real path (without links)
// is real, nearest first: from the one that holds it up to the user's home
// for a user's file that lies below it, else up to /.
std::vector<std::string> judgedFolders(const std::string& real, Keeper keeper) {
    std::string home;
    if (keeper == Keeper::User) {
        const std::string named = posix::absoluteFromEnvironment("HOME");
        if (!named.empty()) home = realPath(named);
    }
    std::vector<std::string> folders;
    std::string folder = folderOf(real);
    for (;;) {
        folders.push_back(folder);
        if (folder == "/" || folder == home) return folders;
        folder = folderOf(folder);
    }
}

TrustedRead judgeFolders(const std::string& real, Keeper keeper, std::string& why) {
    for (const std::string& folder : judgedFolders(real, keeper)) {
        struct stat info;
        if (::lstat(folder.c_str(), &info) != 0) {
            why = folder + " cannot be examined: " + words(errno);
            return TrustedRead::Failed;
        }
        why = openToOthers(info, folder, keeper, true);
        if (!why.empty()) return TrustedRead::Untrusted;
    }
    return TrustedRead::Read;
}

}  // namespace

TrustedRead readTrustedFile(const std::string& path, Keeper keeper, std::size_t limit, std::string& text,
                            std::string& why) {
    // O_NONBLOCK: a FIFO in the file's place must not hold the open up.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // A link in a machine-wide file's place could be pointed anywhere.
    if (keeper == Keeper::Administrators) flags |= O_NOFOLLOW;
    int opened;
    do {
        opened = ::open(path.c_str(), flags);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        const int number = errno;
        if (number == ENOENT) return TrustedRead::Missing;
        if (number == ELOOP && keeper == Keeper::Administrators) {
            why = path + " is a symbolic link";
            return TrustedRead::Untrusted;
        }
        why = path + " cannot be opened: " + words(number);
        return TrustedRead::Failed;
    }
    const Descriptor file(opened);

    struct stat info;
    if (::fstat(file.get(), &info) != 0) {
        why = path + " cannot be examined: " + words(errno);
        return TrustedRead::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        why = path + " is not a regular file";
        return TrustedRead::Untrusted;
    }
    why = openToOthers(info, path, keeper, false);
    if (!why.empty()) return TrustedRead::Untrusted;

    // The folders are judged on the file's real path, and that path must
    // still lead to the file that was opened.
    const std::string real = realPath(path);
    struct stat named;
    if (real.empty() || ::stat(real.c_str(), &named) != 0 || named.st_dev != info.st_dev ||
        named.st_ino != info.st_ino) {
        why = path + " was replaced while it was examined";
        return TrustedRead::Untrusted;
    }
    const TrustedRead folders = judgeFolders(real, keeper, why);
    if (folders != TrustedRead::Read) return folders;

    std::string content;
    SystemError error;
    if (!posix::readAll(file.get(), limit, content, error)) {
        why = path + " cannot be read: " + error.text;
        return TrustedRead::Failed;
    }
    text = content;
    return TrustedRead::Read;
}

FileLook stampTrustedFile(const std::string& path, Keeper keeper, FileStamp& stamp, SystemError& error) {
    // As the open above finds it: a link in a machine-wide file's place is
    // what is judged, a user's is followed.
    struct stat info;
    const int looked = keeper == Keeper::Administrators ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
    if (looked != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileLook::Missing;
        error = posix::errorFrom(errno);
        return FileLook::Failed;
    }
    std::string bytes;
    posix::appendStamp(bytes, info, true);
    // A folder of the path pointed elsewhere gives another real path.
    std::string real = realPath(path);
    if (real.empty()) real = path;
    bytes += real;
    bytes += '\0';
    for (const std::string& folder : judgedFolders(real, keeper)) {
        if (::lstat(folder.c_str(), &info) != 0) {
            error = posix::errorFrom(errno);
            return FileLook::Failed;
        }
        posix::appendStamp(bytes, info, false);
    }
    stamp.bytes = bytes;
    return FileLook::Stamped;
}

}  // namespace platform
