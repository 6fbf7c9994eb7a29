// Windows-side helper of the Wine tests.
//   wine_tool version <file>   prints the version resource of file, one
//                              "name=value" line per item
//   wine_tool quit <code>      posts a quit message with word parameter code
//                              to the threads of every running
//                              zanfiroWebLauncher.exe
//   wine_tool open <url>       opens url with ShellExecuteExW, as a browser
//                              hands a link to the program registered for its
//                              scheme; waits for that program and prints
//                              "exit=<its exit code>"
//   wine_tool console|noconsole <program> <argument>
//                              starts program with the argument and without
//                              standard handles, as a command prompt starts
//                              a program without console: with "console"
//                              from a console of the tool's own, which the
//                              program may attach to; waits for it and
//                              prints every line that console shows (none
//                              for "noconsole"), then "exit=<its exit code>"
// Exit code 0 on success, 1 on failure (with a line on standard error).
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>
#include <winver.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int printVersion(const char* file) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    if (size == 0) {
        std::fprintf(stderr, "no version resource in %s (error %lu)\n", file, GetLastError());
        return 1;
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(file, 0, size, data.data())) {
        std::fprintf(stderr, "GetFileVersionInfoA failed (error %lu)\n", GetLastError());
        return 1;
    }

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) {
        std::fprintf(stderr, "no fixed version information\n");
        return 1;
    }
    std::printf("fixed.Signature=%08lx\n", fixed->dwSignature);
    std::printf("fixed.FileVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    std::printf("fixed.ProductVersion=%u.%u.%u.%u\n", unsigned(HIWORD(fixed->dwProductVersionMS)),
                unsigned(LOWORD(fixed->dwProductVersionMS)), unsigned(HIWORD(fixed->dwProductVersionLS)),
                unsigned(LOWORD(fixed->dwProductVersionLS)));

    // The strings of each language the resource declares.
    struct Translation {
        WORD language;
        WORD codePage;
    }* translations = nullptr;
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length)) {
        std::fprintf(stderr, "no translation table\n");
        return 1;
    }
    const char* names[] = {"FileDescription",  "FileVersion", "InternalName",
                           "OriginalFilename", "ProductName", "ProductVersion"};
    for (UINT i = 0; i < length / sizeof(Translation); ++i) {
        for (const char* name : names) {
            char query[128];
            std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translations[i].language,
                          translations[i].codePage, name);
            char* value = nullptr;
            UINT valueLength = 0;
            if (VerQueryValueA(data.data(), query, reinterpret_cast<void**>(&value), &valueLength) && value) {
                std::printf("%04x%04x.%s=%s\n", translations[i].language, translations[i].codePage, name,
                            value);
            }
        }
    }
    return 0;
}

int postQuit(WPARAM code) {
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
    if (processes == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "no snapshot (error %lu)\n", GetLastError());
        return 1;
    }
    std::vector<DWORD> launchers;
    PROCESSENTRY32W process;
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(processes, &process); more; more = Process32NextW(processes, &process)) {
        if (_wcsicmp(process.szExeFile, L"zanfiroWebLauncher.exe") == 0)
            launchers.push_back(process.th32ProcessID);
    }
    int posted = 0;
    THREADENTRY32 thread;
    thread.dwSize = sizeof thread;
    for (BOOL more = Thread32First(processes, &thread); more; more = Thread32Next(processes, &thread)) {
        for (DWORD pid : launchers) {
            // Threads without a message queue refuse the post; the main
            // thread, waiting in its message loop, takes it.
            if (thread.th32OwnerProcessID == pid &&
                PostThreadMessageA(thread.th32ThreadID, WM_QUIT, code, 0)) {
                ++posted;
            }
        }
    }
    CloseHandle(processes);
    std::printf("launchers=%u posted=%d\n", static_cast<unsigned>(launchers.size()), posted);
    return posted > 0 ? 0 : 1;
}

int openUrl(const char* url) {
    std::vector<wchar_t> wide(std::strlen(url) + 1);
    if (MultiByteToWideChar(CP_ACP, 0, url, -1, wide.data(), static_cast<int>(wide.size())) == 0) {
        std::fprintf(stderr, "the link does not convert (error %lu)\n", GetLastError());
        return 1;
    }
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wide.data();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        std::fprintf(stderr, "ShellExecuteExW failed (error %lu)\n", GetLastError());
        return 1;
    }
    if (!info.hProcess) {
        std::fprintf(stderr, "ShellExecuteExW started no process to wait for\n");
        return 1;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    std::printf("exit=%lu\n", code);
    return 0;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr,
                        nullptr);
    return bytes;
}

// What the console's screen shows, each row without its trailing blanks, up
// to the cursor's row.
std::string consoleRows() {
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info))
        return "no console screen (error " + std::to_string(GetLastError()) + ")\n";
    std::string rows;
    std::vector<wchar_t> cells(static_cast<std::size_t>(info.dwSize.X));
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row},
                                    &read);
        std::wstring line(cells.data(), read);
        line.erase(line.find_last_not_of(L' ') + 1);
        rows += utf8(line) + "\n";
    }
    CloseHandle(screen);
    return rows;
}

// The report goes to the standard error, which the test reads as a pipe;
// the console (a terminal under Wine) is the program's to write on.
int runWithoutHandles(const char* program, const char* argument, bool withConsole) {
    HANDLE report = GetStdHandle(STD_ERROR_HANDLE);
    if (withConsole) {
        DWORD mode = 0;
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
            std::fprintf(stderr, "no console: run wine_tool console on a terminal\n");
            return 1;
        }
        CloseHandle(console);
    } else {
        FreeConsole();
    }
    std::string commandLine = std::string("\"") + program + "\" " + argument;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // and all three null
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child)) {
        std::fprintf(stderr, "CreateProcessA failed (error %lu)\n", GetLastError());
        return 1;
    }
    DWORD code = 0;
    if (WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the program did not end within 30 s\n");
        TerminateProcess(child.hProcess, 1);
        return 1;
    }
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    const std::string text =
        (withConsole ? consoleRows() : std::string()) + "exit=" + std::to_string(code) + "\n";
    DWORD written = 0;
    WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "version") == 0) return printVersion(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "quit") == 0) return postQuit(std::strtoul(argv[2], nullptr, 10));
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) return openUrl(argv[2]);
    if (argc == 4 && (std::strcmp(argv[1], "console") == 0 || std::strcmp(argv[1], "noconsole") == 0))
        return runWithoutHandles(argv[2], argv[3], argv[1][0] == 'c');
    std::fprintf(stderr,
                 "usage: wine_tool version <file> | wine_tool quit <code> | wine_tool open <url> | "
                 "wine_tool console|noconsole <program> <argument>\n");
    return 2;
}
