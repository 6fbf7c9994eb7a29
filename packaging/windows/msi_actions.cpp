// The MSI's custom actions: a DLL that the package (zanfiroWebLauncher.wxs)
// carries in its Binary table and msiexec loads. Each entry writes what it
// did or why it refused into the MSI log (msiexec /l*v).
//
//   CheckInstall        immediate, before anything changes: refuses an
//                       install beside the NSIS installer's (per machine,
//                       or per user for the installing user: AppSearch
//                       finds their entries), a START_KEYS or
//                       ALLOWED_ORIGINS that names no fit file, and a link,
//                       junction or file in place of %ProgramData%\zanfiro.
//   StopLauncher        immediate, before InstallValidate, in every run
//                       (install, upgrade, repair, uninstall): a launcher
//                       that runs from this product's program, or from that
//                       of the older version a major upgrade removes, is
//                       stopped with its own -kill, and the action waits
//                       until the file is free.
//   WriteMachineFiles   deferred, as SYSTEM: takes %ProgramData%\zanfiro
//                       over (owner Administrators, a protected access list:
//                       the launcher trusts a machine-wide file only there),
//                       files or not, so that no user can make it first;
//                       writes the files given and records them in
//                       HKLM\<MSI_FILES_KEY>.
//   RemoveMachineFiles  deferred, as SYSTEM, on uninstall (not when a major
//                       upgrade removes the older version): removes the
//                       files recorded and the record, and the folder when
//                       nothing else is left in it. Files it did not write
//                       stay.
//
// The files come from the public properties START_KEYS and ALLOWED_ORIGINS
// (full paths, read at install time) or, when the package was built with
// them, from ZWL_BUILT_START_KEYS and ZWL_BUILT_ALLOWED_ORIGINS (the files'
// bytes in hex); a property given at install time wins. Without either, a
// file that an earlier install recorded is kept: CheckInstall reads it into
// ZWL_KEPT_START_KEYS or ZWL_KEPT_ALLOWED_ORIGINS (hex) and WriteMachineFiles
// writes it again, so that it outlives a major upgrade also where the older
// version's uninstall removes it (Wine's RemoveExistingProducts sets no
// UPGRADINGPRODUCTCODE). The deferred action gets them as its
// CustomActionData, set by the package in the order of MACHINE_FILES, three
// fields each: <START_KEYS>|<ZWL_BUILT_START_KEYS>|<ZWL_KEPT_START_KEYS>|<ALLOWED_ORIGINS>|...
// (no Windows path holds a "|").
//
// Only wide (W) calls; no exceptions (built with -fno-exceptions).
#include <windows.h>

// After windows.h, which they build on.
#include <aclapi.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "msi_settings.h"

namespace {

// The launcher reads at most this much of either file (MOST_BYTES in
// src/links/start_keys.cpp and src/protocol/allowed_origins_file.cpp); it
// would pass over a larger one, so the install refuses it.
const DWORD MOST_BYTES = 64 * 1024;
// How long -kill may take (its own connection has a time-out of its own),
// and then how long the stopped launcher may take to let go of its file,
// as the NSIS installer waits: in steps of STEP_MS.
const DWORD KILL_WAIT_MS = 30000;
const DWORD FREE_WAIT_MS = 10000;
const DWORD STEP_MS = 100;

struct MachineFile {
    const wchar_t* name;      // in %ProgramData%\<MACHINE_FOLDER>
    const wchar_t* property;  // a full path given at install time
    const wchar_t* built;     // the bytes given at build time, in hex
    const wchar_t* kept;      // the bytes an earlier install wrote, in hex
    bool keyFile;             // public keys only: every user reads it
};
const MachineFile MACHINE_FILES[] = {
    {ZWL_START_KEYS_FILE, L"START_KEYS", L"ZWL_BUILT_START_KEYS", L"ZWL_KEPT_START_KEYS", true},
    {ZWL_ALLOWED_ORIGINS_FILE, L"ALLOWED_ORIGINS", L"ZWL_BUILT_ALLOWED_ORIGINS", L"ZWL_KEPT_ALLOWED_ORIGINS", false},
};
const std::size_t FILE_COUNT = sizeof MACHINE_FILES / sizeof MACHINE_FILES[0];
const std::size_t FIELDS_PER_FILE = 3;

// A line of the MSI log; an error also goes to the user interface, when
// msiexec shows one. The text is a field of the record, not its template,
// so that brackets in a path are not taken for properties.
void say(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
    MSIHANDLE record = MsiCreateRecord(1);
    if (!record) return;
    MsiRecordSetStringW(record, 0, ZWL_PRODUCT_NAME L": [1]");
    MsiRecordSetStringW(record, 1, text.c_str());
    MsiProcessMessage(install, kind, record);
    MsiCloseHandle(record);
}

void note(MSIHANDLE install, const std::wstring& text) { say(install, INSTALLMESSAGE_INFO, text); }

UINT refuse(MSIHANDLE install, const std::wstring& text) {
    say(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
    return ERROR_INSTALL_FAILURE;
}

std::wstring systemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring words = length && text ? std::wstring(text, length) : std::wstring();
    if (text) LocalFree(text);
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                              words.back() == L'.'))
        words.pop_back();
    return L"error " + std::to_wstring(error) + (words.empty() ? L"" : L", " + words);
}

std::wstring property(MSIHANDLE install, const wchar_t* name) {
    wchar_t none[1] = {0};
    DWORD size = 0;
    if (MsiGetPropertyW(install, name, none, &size) != ERROR_MORE_DATA) return std::wstring();
    std::wstring value(size + 1, L'\0');
    DWORD capacity = size + 1;
    if (MsiGetPropertyW(install, name, &value[0], &capacity) != ERROR_SUCCESS) return std::wstring();
    value.resize(capacity);
    return value;
}

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) return parts;
        start = end + 1;
    }
}

// %ProgramData%\<MACHINE_FOLDER>, found as the launcher finds it.
bool machineFolder(std::wstring& folder, std::wstring& why) {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
    if (FAILED(result) || !path) {
        if (path) CoTaskMemFree(path);
        why = L"the folder %ProgramData% is not known (" + std::to_wstring(static_cast<long>(result)) + L")";
        return false;
    }
    folder = std::wstring(path) + L"\\" + ZWL_MACHINE_FOLDER;
    CoTaskMemFree(path);
    return true;
}

// msiexec runs the actions in a process of its own, in a folder of its own:
// a relative path would name another file than the one meant.
bool isFullPath(const std::wstring& path) {
    const bool drive = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool share = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
    return drive || share;
}

bool readWhole(const std::wstring& path, std::string& bytes, std::wstring& why) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = path + L" cannot be read: " + systemText(GetLastError());
        return false;
    }
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) != 0;
    if (!ok) why = path + L" cannot be read: " + systemText(GetLastError());
    if (ok && size.QuadPart > MOST_BYTES) {
        why = path + L" holds " + std::to_wstring(size.QuadPart) + L" bytes; the launcher reads at most " +
              std::to_wstring(MOST_BYTES);
        ok = false;
    }
    if (ok) {
        bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
        DWORD done = 0;
        ok = bytes.empty() || (ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                               done == bytes.size());
        if (!ok) why = path + L" cannot be read whole: " + systemText(GetLastError());
    }
    CloseHandle(file);
    return ok;
}

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

std::wstring toHex(const std::string& bytes) {
    static const wchar_t DIGITS[] = L"0123456789abcdef";
    std::wstring hex;
    for (const char byte : bytes) {
        hex.push_back(DIGITS[static_cast<unsigned char>(byte) >> 4]);
        hex.push_back(DIGITS[static_cast<unsigned char>(byte) & 15]);
    }
    return hex;
}

bool fromHex(const std::wstring& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// The key file goes to every user: public keys only, as the build's own
// check (packaging/start_keys.cmake) demands of a file given there. The
// launcher reads each key itself.
bool fitKeyFile(const std::string& text, std::wstring& why) {
    static const char BEGIN[] = "-----BEGIN ";
    static const char BEGIN_PUBLIC[] = "-----BEGIN PUBLIC KEY-----";
    if (text.find("PRIVATE KEY") != std::string::npos) {
        why = L"holds a private key. Give only the public half (openssl pkey -in <private key> -pubout): "
              L"every user of the computer can read this file";
        return false;
    }
    bool any = false;
    for (std::size_t at = text.find(BEGIN); at != std::string::npos; at = text.find(BEGIN, at + 1)) {
        if (text.compare(at, std::strlen(BEGIN_PUBLIC), BEGIN_PUBLIC) != 0) {
            why = L"holds a block other than -----BEGIN PUBLIC KEY-----";
            return false;
        }
        any = true;
    }
    if (!any) why = L"holds no -----BEGIN PUBLIC KEY----- block";
    return any;
}

struct Wanted {
    const MachineFile* file;
    std::string bytes;
    std::wstring from;  // where it came from, for the log
};

// What is to be written: for each file of MACHINE_FILES the path given at
// install time, the bytes given at build time and those an earlier install
// wrote, in that order, in fields; the first given wins.
bool gather(const std::vector<std::wstring>& fields, std::vector<Wanted>& wanted, std::wstring& why) {
    for (std::size_t i = 0; i < FILE_COUNT; ++i) {
        const MachineFile& file = MACHINE_FILES[i];
        const std::wstring& path = fields[FIELDS_PER_FILE * i];
        const std::wstring& built = fields[FIELDS_PER_FILE * i + 1];
        const std::wstring& kept = fields[FIELDS_PER_FILE * i + 2];
        Wanted one{&file, std::string(), std::wstring()};
        if (!path.empty()) {
            if (!isFullPath(path)) {
                why = std::wstring(file.property) + L"=" + path +
                      L" is not a full path (C:\\... or \\\\server\\...): msiexec reads it from a folder of its own";
                return false;
            }
            if (!readWhole(path, one.bytes, why)) {
                why = std::wstring(file.property) + L": " + why;
                return false;
            }
            one.from = path;
        } else if (!built.empty()) {
            if (!fromHex(built, one.bytes)) {
                why = std::wstring(file.built) + L" is not the hex of a file";
                return false;
            }
            one.from = L"the package";
        } else if (!kept.empty()) {
            if (!fromHex(kept, one.bytes)) {
                why = std::wstring(file.kept) + L" is not the hex of a file";
                return false;
            }
            one.from = L"the file an earlier install wrote";
        } else {
            continue;
        }
        std::wstring unfit;
        if (file.keyFile && !fitKeyFile(one.bytes, unfit)) {
            why = std::wstring(file.property) + L": " + one.from + L" " + unfit;
            return false;
        }
        wanted.push_back(one);
    }
    return true;
}

// A link, a junction or a file in the folder's place would take the files
// elsewhere, or the install would fail later: refused. A missing folder is
// fine.
bool plainFolderOrNone(const std::wstring& folder, std::wstring& why) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
        why = folder + L" cannot be examined: " + systemText(error);
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        why = folder + L" is not a plain folder (a link, a junction or a file stands in its place): the launcher's "
                       L"machine-wide files are not installed";
        return false;
    }
    return true;
}

// Taking over a folder that a user made, and may have closed to the
// administrators, needs the right to take ownership; setting Administrators
// as the owner of what SYSTEM writes needs the right to restore.
void enablePrivileges() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    for (const wchar_t* name : {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege"}) {
        TOKEN_PRIVILEGES privileges = {};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
    CloseHandle(token);
}

class Rights {
public:
    Rights() {
        ok_ = ConvertStringSecurityDescriptorToSecurityDescriptorW(ZWL_MACHINE_FOLDER_SDDL, SDDL_REVISION_1,
                                                                    &descriptor_, nullptr) != 0;
        if (!ok_) error_ = GetLastError();
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        if (ok_) ok_ = GetSecurityDescriptorOwner(descriptor_, &owner_, &defaulted) && owner_;
        if (ok_) ok_ = GetSecurityDescriptorDacl(descriptor_, &present, &dacl_, &defaulted) && present && dacl_;
        if (!ok_ && !error_) error_ = GetLastError();
    }
    ~Rights() {
        if (descriptor_) LocalFree(descriptor_);
    }
    Rights(const Rights&) = delete;
    Rights& operator=(const Rights&) = delete;

    bool ok() const { return ok_; }
    DWORD error() const { return error_; }
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

    // Owner and protected access list of the object behind handle.
    DWORD applyTo(HANDLE handle) const {
        return SetSecurityInfo(handle, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   PROTECTED_DACL_SECURITY_INFORMATION,
                               owner_, nullptr, dacl_, nullptr);
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    PSID owner_ = nullptr;
    PACL dacl_ = nullptr;
    bool ok_ = false;
    DWORD error_ = 0;
};

// Makes the folder when it is missing and gives it the owner and rights of
// MACHINE_FOLDER_SDDL, through a handle opened on the folder itself (never
// through a link): what was checked is what gets the rights.
bool takeOver(const std::wstring& folder, const Rights& rights, std::wstring& why) {
    if (!plainFolderOrNone(folder, why)) return false;
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        why = folder + L" cannot be made: " + systemText(GetLastError());
        return false;
    }
    enablePrivileges();
    HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = folder + L" cannot be opened to set its rights: " + systemText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool ok = GetFileInformationByHandle(handle, &information) != 0;
    if (!ok) why = folder + L" cannot be examined: " + systemText(GetLastError());
    if (ok && (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
               (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        why = folder + L" is not a plain folder (a link or a junction took its place)";
        ok = false;
    }
    if (ok) {
        const DWORD error = rights.applyTo(handle);
        if (error != ERROR_SUCCESS) {
            why = L"the rights of " + folder + L" cannot be set: " + systemText(error);
            ok = false;
        }
    }
    CloseHandle(handle);
    return ok;
}

// Written beside the target and renamed into its place: the launcher never
// reads half a file. The new file has the folder's owner and rights from the
// start.
bool writeWhole(const std::wstring& folder, const Wanted& wanted, const Rights& rights, std::wstring& why) {
    const std::wstring target = folder + L"\\" + wanted.file->name;
    const std::wstring beside = target + L".new";
    DeleteFileW(beside.c_str());
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, rights.descriptor(), FALSE};
    HANDLE file = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = beside + L" cannot be made: " + systemText(GetLastError());
        return false;
    }
    DWORD done = 0;
    bool ok = wanted.bytes.empty() ||
              (WriteFile(file, wanted.bytes.data(), static_cast<DWORD>(wanted.bytes.size()), &done, nullptr) &&
               done == wanted.bytes.size());
    if (ok) ok = FlushFileBuffers(file) != 0;
    if (!ok) why = beside + L" cannot be written: " + systemText(GetLastError());
    CloseHandle(file);
    if (ok && !MoveFileExW(beside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = target + L" cannot be replaced: " + systemText(GetLastError());
        ok = false;
    }
    if (!ok) DeleteFileW(beside.c_str());
    return ok;
}

// The record of the files the MSI wrote: a value per file, in the 64-bit
// view of HKLM.
bool recorded(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ZWL_MSI_FILES_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    const bool found = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

DWORD record(const wchar_t* name) {
    HKEY key = nullptr;
    DWORD error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ZWL_MSI_FILES_KEY, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                  nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) return error;
    const DWORD one = 1;
    error = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    return error;
}

// The record's key, and its parent when nothing else is in it.
void forgetRecord() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, ZWL_MSI_FILES_KEY, KEY_WOW64_64KEY, 0);
    const std::wstring parent = ZWL_MSI_FILES_KEY;
    const std::size_t separator = parent.find_last_of(L'\\');
    if (separator == std::wstring::npos) return;
    const std::wstring name = parent.substr(0, separator);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 1;
    DWORD values = 1;
    const bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                        nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subkeys == 0 && values == 0;
    RegCloseKey(key);
    if (empty) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), KEY_WOW64_64KEY, 0);
}

enum class FileUse { Free, Held, Unknown };

// A running program's file cannot be opened for writing: so the launcher's
// end shows.
FileUse fileUse(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return FileUse::Free;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return FileUse::Held;
    // Not there, or not ours to open (an action without administrator
    // rights): -kill is tried all the same, it harms nothing.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileUse::Free : FileUse::Unknown;
}

// The program's own -kill: it stops the launcher that serves the port,
// whichever copy it runs from, as the launcher does it.
bool runKill(const std::wstring& program, DWORD& code, std::wstring& why) {
    std::wstring commandLine = L"\"" + program + L"\" -kill";
    const std::size_t separator = program.find_last_of(L'\\');
    const std::wstring folder = separator == std::wstring::npos ? std::wstring() : program.substr(0, separator);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        why = systemText(GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    const bool ended = WaitForSingleObject(process.hProcess, KILL_WAIT_MS) == WAIT_OBJECT_0;
    if (!ended || !GetExitCodeProcess(process.hProcess, &code)) code = STILL_ACTIVE;
    CloseHandle(process.hProcess);
    if (!ended) why = L"it did not end within " + std::to_wstring(KILL_WAIT_MS / 1000) + L" s";
    return ended;
}

// Where a product installed the program, or empty.
std::wstring installedProgram(const std::wstring& product, const std::wstring& component) {
    DWORD size = MAX_PATH;
    std::wstring path(size, L'\0');
    INSTALLSTATE state = MsiGetComponentPathW(product.c_str(), component.c_str(), &path[0], &size);
    if (state == INSTALLSTATE_MOREDATA) {
        path.assign(++size, L'\0');
        state = MsiGetComponentPathW(product.c_str(), component.c_str(), &path[0], &size);
    }
    if (state != INSTALLSTATE_LOCAL) return std::wstring();
    path.resize(size);
    return path;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CheckInstall(MSIHANDLE install) {
    // The NSIS installer writes the same Run value, scheme and files: with
    // both, each uninstall would take the other's away. A first install
    // only; a repair or a change of this one goes on.
    if (property(install, L"Installed").empty()) {
        const std::wstring machine = property(install, L"ZWL_NSIS_MACHINE");
        if (!machine.empty())
            return refuse(install, L"the NSIS installer has installed " ZWL_PRODUCT_NAME L" for all users (" +
                                       machine + L"). Uninstall that first (its uninstaller with /S /AllUsers), "
                                                 L"then install this package.");
        const std::wstring user = property(install, L"ZWL_NSIS_USER");
        if (!user.empty())
            return refuse(install, L"the NSIS installer has installed " ZWL_PRODUCT_NAME L" for this user (" + user +
                                       L"), whose own start links' handler would win over this install's. Uninstall "
                                       L"that first (its uninstaller with /S), then install this package.");
    }
    std::wstring folder;
    std::wstring why;
    if (!machineFolder(folder, why)) return refuse(install, why);
    std::vector<std::wstring> fields;
    for (const MachineFile& file : MACHINE_FILES) {
        fields.push_back(property(install, file.property));
        fields.push_back(property(install, file.built));
        // A file an earlier install wrote, with what administrators have
        // changed in it since: kept when nothing new is given.
        std::string bytes;
        std::wstring unread;
        const std::wstring path = folder + L"\\" + file.name;
        if (fields[fields.size() - 2].empty() && fields.back().empty() && recorded(file.name) &&
            plainFolderOrNone(folder, unread) && readWhole(path, bytes, unread)) {
            MsiSetPropertyW(install, file.kept, toHex(bytes).c_str());
            note(install, path + L", which an earlier install wrote, is kept");
        }
        fields.push_back(property(install, file.kept));
    }
    std::vector<Wanted> wanted;
    if (!gather(fields, wanted, why)) return refuse(install, why);
    // The folder is taken over by every install, files or not.
    if (!plainFolderOrNone(folder, why)) return refuse(install, why);
    for (const Wanted& one : wanted) note(install, folder + L"\\" + one.file->name + L" will be written from " + one.from);
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall StopLauncher(MSIHANDLE install) {
    const std::wstring component = property(install, L"ZWL_PROGRAM_COMPONENT");
    std::vector<std::wstring> products{property(install, L"ProductCode")};
    // The older versions that this install removes (FindRelatedProducts).
    for (const std::wstring& older : split(property(install, L"WIX_UPGRADE_DETECTED"), L';'))
        if (!older.empty()) products.push_back(older);
    for (const std::wstring& product : products) {
        const std::wstring program = installedProgram(product, component);
        if (program.empty() || fileUse(program) == FileUse::Free) continue;
        note(install, L"stopping the launcher that may run from " + program + L" with -kill");
        DWORD code = 0;
        std::wstring why;
        if (!runKill(program, code, why)) note(install, L"-kill could not be run: " + why);
        else note(install, L"-kill ended with " + std::to_wstring(code));
        DWORD waited = 0;
        while (fileUse(program) == FileUse::Held && waited < FREE_WAIT_MS) {
            Sleep(STEP_MS);
            waited += STEP_MS;
        }
        if (fileUse(program) == FileUse::Held)
            note(install, program + L" is still in use after " + std::to_wstring(FREE_WAIT_MS / 1000) +
                              L" s: Windows Installer replaces it when the computer restarts");
        else
            note(install, program + L" is free");
    }
    // Never stops the install: a launcher that cannot be stopped is Windows
    // Installer's file in use.
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall WriteMachineFiles(MSIHANDLE install) {
    const std::vector<std::wstring> fields = split(property(install, L"CustomActionData"), L'|');
    if (fields.size() != FIELDS_PER_FILE * FILE_COUNT)
        return refuse(install, L"WriteMachineFiles got " + std::to_wstring(fields.size()) + L" fields, not " +
                                   std::to_wstring(FIELDS_PER_FILE * FILE_COUNT));
    std::vector<Wanted> wanted;
    std::wstring why;
    if (!gather(fields, wanted, why)) return refuse(install, why);
    std::wstring folder;
    if (!machineFolder(folder, why)) return refuse(install, why);
    // Administrators' own before anything goes in, and also when nothing
    // does: a user who made the folder first could put a list of their own
    // in it.
    const Rights rights;
    if (!rights.ok()) return refuse(install, L"the rights for " + folder + L" cannot be built: " + systemText(rights.error()));
    if (!takeOver(folder, rights, why)) return refuse(install, why);
    if (wanted.empty()) note(install, L"no START_KEYS or ALLOWED_ORIGINS given: " + folder + L" made Administrators' own, no file written");
    for (const Wanted& one : wanted) {
        if (!writeWhole(folder, one, rights, why)) return refuse(install, why);
        const DWORD error = record(one.file->name);
        if (error != ERROR_SUCCESS)
            return refuse(install, L"HKLM\\" ZWL_MSI_FILES_KEY L" cannot be written: " + systemText(error));
        note(install, L"wrote " + folder + L"\\" + one.file->name + L" (" + std::to_wstring(one.bytes.size()) +
                          L" bytes) from " + one.from);
    }
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall RemoveMachineFiles(MSIHANDLE install) {
    std::wstring folder;
    std::wstring why;
    if (!machineFolder(folder, why)) {
        forgetRecord();
        note(install, why + L": nothing removed");
        return ERROR_SUCCESS;
    }
    // Never through a link: what lies at its end is not ours.
    if (!plainFolderOrNone(folder, why)) {
        forgetRecord();
        note(install, why + L"; nothing removed there");
        return ERROR_SUCCESS;
    }
    for (const MachineFile& file : MACHINE_FILES) {
        const std::wstring path = folder + L"\\" + file.name;
        if (!recorded(file.name)) continue;
        if (DeleteFileW(path.c_str())) {
            note(install, L"removed " + path);
            continue;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            note(install, path + L" cannot be removed: " + systemText(error));
    }
    forgetRecord();
    // Only when nothing else is left there: users' or other programs' files
    // stay, and so does the folder.
    if (RemoveDirectoryW(folder.c_str())) note(install, L"removed " + folder);
    return ERROR_SUCCESS;
}
