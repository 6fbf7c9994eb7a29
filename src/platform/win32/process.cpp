// The process on Windows: kernel threads, the thread's message queue as the
// request to stop, and the shell for the desktop program.
#include "platform/process.h"

// windows.h comes first: shellapi.h builds on it.
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <string>

#include "platform/win32/argument_quoting.h"
#include "platform/win32/error.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// The shell's refusal codes that are not system error numbers, translated.
int systemErrorOfShell(int code) {
    switch (code) {
        case 0:
            return ERROR_OUTOFMEMORY;
        case SE_ERR_SHARE:
            return ERROR_SHARING_VIOLATION;
        case SE_ERR_ASSOCINCOMPLETE:
        case SE_ERR_NOASSOC:
            return ERROR_NO_ASSOCIATION;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY:
            return ERROR_DDE_FAIL;
        case SE_ERR_DLLNOTFOUND:
            return ERROR_DLL_NOT_FOUND;
        default:
            return code;  // file or path not found, access denied, bad format, ...
    }
}

DWORD WINAPI runThread(LPVOID parameter) {
    void (*routine)() = reinterpret_cast<void (*)()>(reinterpret_cast<std::uintptr_t>(parameter));
    routine();
    return 0;
}

}  // namespace

void prepareProcess() {
    // Winsock raises no signal for a peer that has gone: nothing to set up.
}

int startThread(void (*routine)()) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, runThread,
                                 reinterpret_cast<LPVOID>(reinterpret_cast<std::uintptr_t>(routine)), 0, &id);
    if (!thread) {
        DWORD error = GetLastError();
        return error != 0 ? static_cast<int>(error) : -1;
    }
    // Nobody joins the thread; its handle is not needed.
    CloseHandle(thread);
    return 0;
}

int waitForStopRequest() {
    MSG message = {};
    BOOL result;
    while ((result = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        if (result == -1) {
            // Keeps waiting, without spinning on a queue that keeps failing.
            Sleep(100);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

bool startProgram(const std::string& file, const std::string& argument, const std::string& directory,
                  SystemError& error) {
    // Everything is UTF-8 here: the folders come from the wide shell calls,
    // and the argument's bytes that are not UTF-8 have been percent-encoded
    // by the caller. Anything else is refused rather than guessed at.
    std::wstring wideFile, wideParameters, wideDirectory;
    if (!win32::toWide(file, wideFile) ||
        !win32::toWide(win32::quoteCommandLineArgument(argument), wideParameters) ||
        !win32::toWide(directory, wideDirectory)) {
        error = win32::errorFrom(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    const HINSTANCE result = ShellExecuteW(GetDesktopWindow(), L"open", wideFile.c_str(),
                                           wideParameters.c_str(), wideDirectory.c_str(), SW_SHOWNORMAL);
    // The shell's own convention: a value above 32 means it took the start;
    // anything else is its own error code.
    const std::intptr_t code = reinterpret_cast<std::intptr_t>(result);
    if (code > 32) return true;
    error = win32::errorFrom(systemErrorOfShell(static_cast<int>(code)));
    return false;
}

}  // namespace platform
