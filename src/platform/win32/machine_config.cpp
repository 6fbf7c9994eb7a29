// Machine-wide settings below %ProgramData%, and whether only Administrators
// and SYSTEM can change a file: its owner and its DACL, and its folder's.
// Only wide calls; paths are UTF-8 at the seam.
#include "platform/machine_config.h"

// windows.h comes first: the others build on it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include "platform/win32/access_check.h"
#include "platform/win32/error.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
    std::string result;
    if (!win32::toUtf8(text, -1, result)) result = "an unknown account";
    LocalFree(text);
    return result;
}

bool isAdministration(PSID sid) {
    return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid);
}

// What lets an account change a file, or a folder's content: write, append
// (add a file or a folder), delete, change the permissions or the owner.
const ACCESS_MASK CHANGES = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | DELETE |
                            WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Why others than the administrators can change path; empty when they cannot.
std::string openToOthers(const std::wstring& path, const std::string& shown) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                              nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return "the permissions of " + shown + " cannot be read: " + win32::errorFrom(static_cast<int>(error)).text;
    const std::string why = win32::whoElseMayChange(owner, dacl, shown);
    LocalFree(descriptor);
    return why;
}

}  // namespace

namespace win32 {

std::string whoElseMayChange(void* ownerSid, void* accessList, const std::string& shown) {
    PSID owner = static_cast<PSID>(ownerSid);
    PACL dacl = static_cast<PACL>(accessList);
    std::string why;
    if (!dacl) why = shown + " has no access list: everyone may change it";
    for (DWORD i = 0; dacl && i < dacl->AceCount && why.empty(); ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace))) {
            why = "the access list of " + shown + " cannot be read";
            break;
        }
        // Entries only for what is created inside do not apply here;
        // denials only take away.
        if (ace->AceFlags & INHERIT_ONLY_ACE) continue;
        if (ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            why = shown + " has an access entry of a kind not checked here";
            break;
        }
        ACCESS_ALLOWED_ACE* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        if ((allowed->Mask & CHANGES) != 0 && !isAdministration(sid)) why = shown + " may be changed by " + sidText(sid);
    }
    // The owner may always change the permissions.
    if (why.empty() && (!owner || !isAdministration(owner)))
        why = shown + " is owned by " + (owner ? sidText(owner) : std::string("nobody")) +
              ", not by Administrators or SYSTEM";
    return why;
}

}  // namespace win32

bool machineConfigFolder(std::string& path, SystemError& error) {
    return win32::knownFolder(FOLDERID_ProgramData, path, error);
}

AdminOnly writableOnlyByAdministrators(const std::string& file, std::string& why) {
    std::wstring name;
    if (!win32::toWide(file, name)) {
        why = file + " is not a valid path";
        return AdminOnly::No;
    }
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return AdminOnly::Missing;
        why = file + " cannot be examined: " + win32::errorFrom(static_cast<int>(error)).text;
        return AdminOnly::No;
    }
    // A link could be pointed elsewhere; a folder is no key file.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        why = file + " is not a plain file";
        return AdminOnly::No;
    }
    why = openToOthers(name, file);
    if (!why.empty()) return AdminOnly::No;

    const std::size_t separator = file.find_last_of("\\/");
    const std::string folder = separator == std::string::npos ? "." : file.substr(0, separator);
    std::wstring folderName;
    if (!win32::toWide(folder, folderName)) {
        why = folder + " is not a valid path";
        return AdminOnly::No;
    }
    why = openToOthers(folderName, folder);
    return why.empty() ? AdminOnly::Yes : AdminOnly::No;
}

}  // namespace platform
