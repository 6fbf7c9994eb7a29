// File stamps on POSIX: the stat fields that change with what a reader of
// the file would notice, taken without opening it.
#include "platform/posix/file_stamp.h"

#include <time.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/posix/error.h"

namespace platform {

namespace {

template <typename Field>
void appendField(std::string& bytes, const Field& field) {
    bytes.append(reinterpret_cast<const char*>(&field), sizeof field);
}

// A file changed this recently may change again within the same tick of
// the file system's clock (a few milliseconds on Linux, 2 s on FAT), and a
// change of the same size would then keep its stamp.
const time_t RECENT_SECONDS = 3;

}  // namespace

namespace posix {

void appendStamp(std::string& bytes, const struct stat& info, bool content) {
    appendField(bytes, info.st_dev);
    appendField(bytes, info.st_ino);
    appendField(bytes, info.st_mode);
    appendField(bytes, info.st_uid);
    appendField(bytes, info.st_gid);
    if (!content) return;
    appendField(bytes, info.st_size);
    appendField(bytes, info.st_mtim.tv_sec);
    appendField(bytes, info.st_mtim.tv_nsec);
    appendField(bytes, info.st_ctim.tv_sec);
    appendField(bytes, info.st_ctim.tv_nsec);
    // Such a stamp holds the moment it was taken, so the next look differs
    // and the file is read once more, when its times have settled.
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return;
    const time_t changed = info.st_mtim.tv_sec > info.st_ctim.tv_sec ? info.st_mtim.tv_sec : info.st_ctim.tv_sec;
    if (now.tv_sec - changed < RECENT_SECONDS && changed - now.tv_sec < RECENT_SECONDS) {
        appendField(bytes, now.tv_sec);
        appendField(bytes, now.tv_nsec);
    }
}

}  // namespace posix

FileLook stampFile(const std::string& path, FileStamp& stamp, SystemError& error) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileLook::Missing;
        error = posix::errorFrom(errno);
        return FileLook::Failed;
    }
    stamp.bytes.clear();
    posix::appendStamp(stamp.bytes, info, true);
    return FileLook::Stamped;
}

}  // namespace platform
