// What a POSIX stamp holds of one stat result (file.h's FileStamp), shared
// by stampFile and stampTrustedFile.
#pragma once

#include <sys/stat.h>

#include <string>

namespace platform {
namespace posix {

// Appends to bytes which object info describes (device and inode), its type,
// mode, owner and group, and with content also its size and its
// modification and change times (the change time moves with every change of
// owner or mode too), and when those are within a few seconds of now, now
// itself: a second change within the same tick of the file system's clock
// would otherwise go unseen. Never the access time, which a read moves.
void appendStamp(std::string& bytes, const struct stat& info, bool content);

}  // namespace posix
}  // namespace platform
