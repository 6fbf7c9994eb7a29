// Appending to a shared file: the Windows handle opened for appending only,
// shared with other writers, the text's line ends as the C runtime's text
// mode writes them.
#include "platform/file.h"

#include <windows.h>

#include "platform/win32/error.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// Windows' line ends, as the C runtime's text mode writes them.
std::string withLineEnds(const std::string& text) {
    std::string lines;
    lines.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return lines;
}

}  // namespace

bool AppendFile::open(const std::string& path, SystemError& error) {
    close();
    std::wstring widePath;
    if (!win32::toWide(path, widePath)) {
        error = win32::errorFrom(ERROR_INVALID_NAME);
        return false;
    }
    HANDLE file = CreateFileW(widePath.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = win32::errorFrom(static_cast<int>(GetLastError()));
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    LARGE_INTEGER size;
    size_ = GetFileSizeEx(file, &size) ? static_cast<std::int64_t>(size.QuadPart) : -1;
    return true;
}

bool AppendFile::write(const std::string& text, SystemError& error) {
    if (handle_ == CLOSED) {
        error = win32::errorFrom(ERROR_INVALID_HANDLE);
        return false;
    }
    const std::string lines = withLineEnds(text);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), lines.data(), static_cast<DWORD>(lines.size()),
                   &written, nullptr)) {
        error = win32::errorFrom(static_cast<int>(GetLastError()));
        return false;
    }
    if (written == lines.size()) return true;
    error = win32::errorFrom(ERROR_DISK_FULL);
    return false;
}

FileRead readSmallFile(const std::string& path, std::size_t limit, std::string& text, SystemError& failure) {
    std::wstring widePath;
    if (!win32::toWide(path, widePath)) {
        failure = win32::errorFrom(ERROR_INVALID_NAME);
        return FileRead::Failed;
    }
    HANDLE file =
        CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileRead::Missing;
        failure = win32::errorFrom(static_cast<int>(error));
        return FileRead::Failed;
    }
    std::string content;
    char buffer[4096];
    FileRead result = FileRead::Read;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            failure = win32::errorFrom(static_cast<int>(GetLastError()));
            result = FileRead::Failed;
            break;
        }
        if (content.size() + n > limit) {
            failure = win32::errorFrom(ERROR_FILE_TOO_LARGE);
            result = FileRead::Failed;
            break;
        }
        if (n == 0) break;
        content.append(buffer, n);
    }
    CloseHandle(file);
    if (result == FileRead::Read) text = content;
    return result;
}

bool removeFile(const std::string& path, SystemError& error) {
    std::wstring widePath;
    if (!win32::toWide(path, widePath)) {
        error = win32::errorFrom(ERROR_INVALID_NAME);
        return false;
    }
    if (DeleteFileW(widePath.c_str())) return true;
    error = win32::errorFrom(static_cast<int>(GetLastError()));
    return false;
}

bool renameFile(const std::string& from, const std::string& to, SystemError& error) {
    std::wstring wideFrom, wideTo;
    if (!win32::toWide(from, wideFrom) || !win32::toWide(to, wideTo)) {
        error = win32::errorFrom(ERROR_INVALID_NAME);
        return false;
    }
    // No MOVEFILE_REPLACE_EXISTING: a taken name is refused.
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0)) return true;
    error = win32::errorFrom(static_cast<int>(GetLastError()));
    return false;
}

namespace {

// A console shows UTF-16 whatever its code page; bytes written to it would
// be read in that code page.
void writeConsole(HANDLE console, const std::string& text) {
    std::wstring wide;
    if (!win32::toWide(withLineEnds(text), wide)) return;
    DWORD written = 0;
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace

void writeStandardOutput(const std::string& text) {
    // A program of the graphical subsystem usually has no standard output.
    // When a parent gave it one, the note goes to the handle itself, not
    // through the C runtime's stream: a write stuck in that stream holds its
    // lock, and ending the process would then wait on it for ever.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    const std::string lines = withLineEnds(text);
    const DWORD type = GetFileType(output);
    DWORD written = 0;
    DWORD mode = 0;
    if (type == FILE_TYPE_CHAR && GetConsoleMode(output, &mode)) {
        writeConsole(output, text);
        return;
    }
    // A file or a character device takes the note (UTF-8) without waiting on
    // anyone.
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR) {
        WriteFile(output, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
        return;
    }
    if (type != FILE_TYPE_PIPE) return;
    // A pipe nobody reads would keep the write waiting: written in the pipe's
    // no-wait mode, the note takes what room there is (maybe none, maybe a
    // part of it) and the mode is put back. Where the mode cannot be set,
    // the note is dropped.
    DWORD noWait = PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(output, &noWait, nullptr, nullptr)) return;
    WriteFile(output, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    DWORD wait = PIPE_WAIT;
    SetNamedPipeHandleState(output, &wait, nullptr, nullptr);
}

void printForUser(const std::string& text) {
    // A handle the parent gave: a console, a file or a pipe (a command
    // prompt's "> file" or "| more"). A parent's console handle that a
    // program without console did not inherit is of no type.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const DWORD type =
        output == nullptr || output == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(output);
    DWORD mode = 0;
    if (type == FILE_TYPE_CHAR && GetConsoleMode(output, &mode)) {
        writeConsole(output, text);
        return;
    }
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
        const std::string lines = withLineEnds(text);
        std::size_t done = 0;
        while (done < lines.size()) {
            DWORD written = 0;
            if (!WriteFile(output, lines.data() + done, static_cast<DWORD>(lines.size() - done), &written,
                           nullptr) ||
                written == 0)
                return;
            done += written;
        }
        return;
    }
    // Nothing of its own: the console of the program that started it (the
    // command prompt's), when it has one. A process that shares a console
    // already (Wine gives a program without console its parent's) is told
    // so with ERROR_ACCESS_DENIED, and writes to that one. The prompt does
    // not wait for a program without console, so the text may follow its
    // next prompt.
    const bool attached = AttachConsole(ATTACH_PARENT_PROCESS);
    if (!attached && GetLastError() != ERROR_ACCESS_DENIED) return;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
        writeConsole(console, text);
        CloseHandle(console);
    }
    if (attached) FreeConsole();
}

bool standardOutputIsTerminal() {
    // A character device may also be a printer port or NUL; only a console
    // answers GetConsoleMode.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
    DWORD mode;
    return GetFileType(output) == FILE_TYPE_CHAR && GetConsoleMode(output, &mode);
}

void AppendFile::close() {
    if (handle_ == CLOSED) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = CLOSED;
    size_ = -1;
}

}  // namespace platform
