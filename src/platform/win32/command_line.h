// The Windows command line as the launcher reads it: split by the shell's
// rules and handed on in UTF-8.
#pragma once

#include <string>
#include <vector>

namespace platform {
namespace win32 {

// The arguments of commandLine, index 0 being the program; none when it
// cannot be split or converted.
std::vector<std::string> splitCommandLine(const wchar_t* commandLine);

}  // namespace win32
}  // namespace platform
