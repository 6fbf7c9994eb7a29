// The rules on owners and access lists of trusted files.
#include "platform/win32/access_check.h"

// windows.h comes first: the others build on it.
#include <windows.h>

#include <sddl.h>

#include "platform/win32/wide_text.h"

namespace platform {
namespace win32 {

namespace {

std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
    std::string result;
    if (!toUtf8(text, -1, result)) result = "an unknown account";
    LocalFree(text);
    return result;
}

bool isKeeper(PSID sid, PSID user) {
    return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           (user && EqualSid(sid, user));
}

// What lets an account change a file, or a folder's content: write, append
// (add a file or a folder), delete, change the permissions or the owner.
const ACCESS_MASK CHANGES = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | DELETE |
                            WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

}  // namespace

std::string whoElseMayChange(void* ownerSid, void* accessList, const std::string& shown, void* userSid) {
    PSID owner = static_cast<PSID>(ownerSid);
    PACL dacl = static_cast<PACL>(accessList);
    PSID user = static_cast<PSID>(userSid);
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
        if ((allowed->Mask & CHANGES) != 0 && !isKeeper(sid, user))
            why = shown + " may be changed by " + sidText(sid);
    }
    // The owner may always change the permissions.
    if (why.empty() && (!owner || !isKeeper(owner, user)))
        why = shown + " is owned by " + (owner ? sidText(owner) : std::string("nobody")) +
              (user ? ", not by you, Administrators or SYSTEM" : ", not by Administrators or SYSTEM");
    return why;
}

}  // namespace win32
}  // namespace platform
