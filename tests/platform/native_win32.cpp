/*
 * Answers the same questions on Windows through Winsock and Win32. The failure numbers are WSA and
 * system error codes, and lines end in CR LF. Standard output is redirected at both the system
 * handle and the C runtime's descriptor 1, so writes through either one reach the new pipe.
 * endAtOnce terminates the process directly, and the gone-peer guard does nothing.
 */
#include "native.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <aclapi.h>

#include <fcntl.h>
#include <io.h>

namespace native {

const int CONNECTION_RESET = WSAECONNRESET;
const int NOT_A_SOCKET = WSAENOTSOCK;
const int SEND_AFTER_SHUTDOWN = WSAESHUTDOWN;
const int REFUSED = WSAECONNREFUSED;
const int TIMED_OUT = WSAETIMEDOUT;
const int FILE_NOT_FOUND = ERROR_FILE_NOT_FOUND;
const char* const LINE_END = "\r\n";

bool isInheritable(platform::Socket s) {
    DWORD flags = 0;
    // Gives false both when the handle cannot be queried and when HANDLE_FLAG_INHERIT is clear.
    return GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

std::uint16_t localPort(platform::Socket s) {
    sockaddr_in address = {};
    int length = sizeof address;
    getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool abortOnClose(platform::Socket s) {
    linger abort = {1, 0};
    return setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                      sizeof abort) == 0;
}

bool shutdownSending(platform::Socket s) {
    return shutdown(static_cast<SOCKET>(s), SD_SEND) == 0;
}

bool askToReuseAddress(platform::Socket s) {
    BOOL on = TRUE;
    return setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

bool runningUnderWine() {
    // Wine's ntdll exports its version; Windows' does not.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

namespace {

// Both the system's standard output and the C runtime's.
bool makeStandardOutput(HANDLE writer) {
    // The handle is wrapped in a C runtime descriptor, which is duplicated onto descriptor 1; then
    // the process's standard output handle is set as well.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
    if (descriptor < 0 || _dup2(descriptor, 1) != 0) return false;
    return SetStdHandle(STD_OUTPUT_HANDLE, writer) != 0;
}

}  // namespace

bool standardOutputToAPipe(StuckPipe state) {
    HANDLE reader = nullptr, writer = nullptr;
    if (!CreatePipe(&reader, &writer, nullptr, 4096)) return false;
    if (state == StuckPipe::ReaderGone) {
        CloseHandle(reader);
        return makeStandardOutput(writer);
    }
    DWORD mode = PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(writer, &mode, nullptr, nullptr)) return false;
    const char byte = 'x';
    DWORD written = 1;
    // A write the full pipe cannot take leaves written at zero, either by its count or through a
    // failure, and that ends the loop. If all 1 << 20 writes are taken, written stays 1 and the
    // call reports failure. PIPE_WAIT is restored afterwards, so the next write blocks.
    for (int i = 0; i < 1 << 20 && written == 1; ++i) {
        if (!WriteFile(writer, &byte, 1, &written, nullptr)) written = 0;
    }
    if (written != 0) return false;
    mode = PIPE_WAIT;
    if (!SetNamedPipeHandleState(writer, &mode, nullptr, nullptr)) return false;
    return makeStandardOutput(writer);
}

void endAtOnce(int code) {
    // Not the C runtime's _Exit: its end waits for the locks of its streams,
    // which a thread stuck in a write may hold.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    // The endless sleep keeps the function [[noreturn]] in case TerminateProcess ever comes back.
    for (;;) Sleep(INFINITE);
}

int processId() {
    return static_cast<int>(GetCurrentProcessId());
}

std::string ownProgram() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer size means the path was cut off, so that case and zero both
    // give an empty string.
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

void setEnvironment(const char* name, const std::string& value) {
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

bool letOthersChange(const std::string& path) {
    std::wstring wide(path.begin(), path.end());  // the tests' own folders: ASCII
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    EXPLICIT_ACCESS_W entry{};
    PACL changed = nullptr;
    // SetEntriesInAclW builds a new list in changed, made of the existing entries plus a write
    // grant for the Everyone group; that list is then set on the path. The entry is not passed on
    // to children.
    bool done = CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    if (done) {
        entry.grfAccessPermissions = FILE_GENERIC_WRITE;
        entry.grfAccessMode = GRANT_ACCESS;
        entry.grfInheritance = NO_INHERITANCE;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
        done = SetEntriesInAclW(1, &entry, dacl, &changed) == ERROR_SUCCESS &&
               SetNamedSecurityInfoW(&wide[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, changed,
                                     nullptr) == ERROR_SUCCESS;
    }
    // dacl points into the descriptor, so only the new list and the descriptor are freed.
    if (changed) LocalFree(changed);
    LocalFree(descriptor);
    return done;
}

// Windows has no signal for a peer that has gone.
GonePeerSignalAtDefault::GonePeerSignalAtDefault() {}
GonePeerSignalAtDefault::~GonePeerSignalAtDefault() {}

}  // namespace native
