// What a Windows stamp holds of one open file or folder (file.h's
// FileStamp), shared by stampFile and stampTrustedFile.
#pragma once

#include <windows.h>

#include <string>

namespace platform {
namespace win32 {

// Opens path for a look at it only (attributes and security descriptor),
// shared with every reader, writer, rename and delete, so that a look never
// stands in anyone's way. reparse: the link or junction itself rather than
// what it leads to. INVALID_HANDLE_VALUE on failure (GetLastError says why).
HANDLE openForLook(const std::wstring& path, bool reparse);

// Appends to bytes which object handle is (volume and file index), its
// attributes and its security descriptor (owner and access list), and with
// content also its size, its creation and last write time and its change
// time (which moves with a change of its rights too), and when those are
// within a few seconds of now, now itself: a second change within the same
// tick of the file system's clock would otherwise go unseen. Never the last
// access time, which a read moves. False, with the system's error, when the system
// will not say.
bool appendStamp(HANDLE handle, bool content, std::string& bytes, DWORD& error);

}  // namespace win32
}  // namespace platform
