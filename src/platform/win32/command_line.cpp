#include "platform/win32/command_line.h"

#include "platform/process.h"

// windows.h comes first: shellapi.h builds on it.
#include <windows.h>

#include <shellapi.h>

namespace platform {
namespace win32 {

namespace {

// UTF-8 keeps every argument exact: a lossy conversion to the ANSI code page
// could map another text (say, full-width letters) onto "-kill".
bool toNarrow(const wchar_t* wide, std::string& narrow) {
    narrow.clear();
    if (wide[0] == L'\0') return true;
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return false;
    std::string text(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], length, nullptr, nullptr) != length) return false;
    text.resize(static_cast<std::size_t>(length) - 1);  // the terminating zero
    narrow = text;
    return true;
}

}  // namespace

std::vector<std::string> splitCommandLine(const wchar_t* commandLine) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(commandLine, &count);
    if (!wide) return {};
    std::vector<std::string> arguments(static_cast<std::size_t>(count > 0 ? count : 0));
    bool converted = true;
    for (int i = 0; i < count && converted; ++i)
        converted = toNarrow(wide[i], arguments[static_cast<std::size_t>(i)]);
    LocalFree(wide);
    if (!converted) return {};
    return arguments;
}

}  // namespace win32

std::vector<std::string> commandLineArguments(int, char**) {
    return win32::splitCommandLine(GetCommandLineW());
}

}  // namespace platform
