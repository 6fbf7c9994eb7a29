// The Windows backend's edge: the launcher's texts are UTF-8, the system's
// calls take and give UTF-16. Only the wide (W) calls are used, so that a
// name in any script reaches the system unchanged, whatever the ANSI code
// page of the machine.
#pragma once

#include <string>

namespace platform {
namespace win32 {

// UTF-8 as UTF-16; false (and wide empty) when text is not valid UTF-8.
bool toWide(const std::string& text, std::wstring& wide);
// UTF-16 (length characters, or up to the terminating zero when length is
// -1) as UTF-8; false when it holds an unpaired surrogate.
bool toUtf8(const wchar_t* wide, int length, std::string& text);

}  // namespace win32
}  // namespace platform
