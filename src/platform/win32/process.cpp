// The process on Windows: kernel threads, the main thread's message queue
// and a hidden window as the request to stop, and the shell for the desktop program.
#include "platform/process.h"

// windows.h comes first: shellapi.h builds on it.
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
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
    std::unique_ptr<std::function<void()>> routine(static_cast<std::function<void()>*>(parameter));
    (*routine)();
    return 0;
}

// The main thread, whose queue releaseMainThread posts to.
DWORD mainThreadId = 0;
std::atomic<bool> mainReleased{false};
// Posted to the main thread's queue by releaseMainThread.
constexpr UINT RELEASE_MESSAGE = WM_APP + 1;

// The stop in hand while the main thread waits, and whether it has run.
const std::function<void()>* pendingStop = nullptr;
bool stopRan = false;

void runStopOnce() {
    if (stopRan || !pendingStop) return;
    stopRan = true;
    (*pendingStop)();
}

// The hidden top-level window. Windows sends the end of the session only to
// top-level windows (a message-only window hears nothing), and ends the
// process as soon as WM_ENDSESSION has been handled.
LRESULT CALLBACK sessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;  // the launcher never holds the session up
        case WM_ENDSESSION:
            if (wParam) {
                runStopOnce();
                // Should the system not end the process, the wait ends.
                PostQuitMessage(0);
            }
            return 0;
        case WM_CLOSE:
            runStopOnce();
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The hidden window, made once by prepareProcess on the main thread; none
// when the system refuses (without a display under Wine): the thread's
// queue still takes a quit message.
HWND sessionWindow = nullptr;

HWND createSessionWindow() {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = sessionWindowProcedure;
    windowClass.hInstance = module;
    windowClass.lpszClassName = L"zanfiroWebLauncherSession";
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    // Never shown: no WS_VISIBLE, and nothing calls ShowWindow.
    return CreateWindowExW(0, windowClass.lpszClassName, L"zanfiroWebLauncher", WS_OVERLAPPED, 0, 0, 0, 0,
                           nullptr, nullptr, module, nullptr);
}

}  // namespace

void prepareProcess() {
    // Winsock raises no signal for a peer that has gone. The main thread's
    // queue is made now, so that a release posted before the main thread
    // waits is kept.
    mainThreadId = GetCurrentThreadId();
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    // The window exists from the start, so no end of the session is missed
    // while the process starts; what is sent to it waits until the main
    // thread takes its messages in waitOnMainThread.
    if (!sessionWindow) sessionWindow = createSessionWindow();
}

struct Thread::State {
    HANDLE handle = nullptr;
    ~State() {
        if (handle) CloseHandle(handle);
    }
};

bool startThread(std::function<void()> routine, Thread& thread, SystemError& error) {
    std::shared_ptr<Thread::State> state(new (std::nothrow) Thread::State());
    auto* start = state ? new (std::nothrow) std::function<void()>(std::move(routine)) : nullptr;
    if (!start) {
        error = win32::errorFrom(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    DWORD id = 0;
    state->handle = CreateThread(nullptr, 0, runThread, start, 0, &id);
    if (!state->handle) {
        const DWORD number = GetLastError();
        delete start;
        error = win32::errorFrom(number != 0 ? static_cast<int>(number) : ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    thread.state_ = state;
    return true;
}

Thread::~Thread() = default;

bool Thread::waitForEnd(int timeoutMs) {
    if (!state_) return false;
    // The handle is signalled once the thread has ended.
    return WaitForSingleObject(state_->handle, timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

MainWait waitOnMainThread(const std::function<void()>& onStop) {
    pendingStop = &onStop;
    stopRan = false;
    if (!sessionWindow) sessionWindow = createSessionWindow();
    MainWait result{MainWaitEnd::StopRequest, 0};
    MSG message = {};
    for (;;) {
        if (mainReleased.load()) {
            result = MainWait{MainWaitEnd::Released, 0};
            break;
        }
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // A quit message: from outside, or after the window's stop.
            runStopOnce();
            result = MainWait{MainWaitEnd::StopRequest, static_cast<int>(message.wParam)};
            break;
        }
        if (got == -1) {
            // Keeps waiting, without spinning on a queue that keeps failing.
            Sleep(100);
            continue;
        }
        if (!message.hwnd && message.message == RELEASE_MESSAGE) continue;  // looked at above
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (sessionWindow) DestroyWindow(sessionWindow);
    sessionWindow = nullptr;
    pendingStop = nullptr;
    return result;
}

void releaseMainThread() {
    mainReleased.store(true);
    PostThreadMessageW(mainThreadId, RELEASE_MESSAGE, 0, 0);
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
