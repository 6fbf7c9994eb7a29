// Trusted files on Windows: the rules on owners and access lists, as an
// installer sets them, as a default %ProgramData% folder has them and as a
// user's own folder has them, and the files this test makes as Wine and
// Windows judge them.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <fstream>
#include <string>
#include <vector>

#include "native.h"
#include "platform/trusted_file.h"
#include "platform/win32/access_check.h"
#include "temp_folder.h"

namespace {

struct Sid {
    explicit Sid(WELL_KNOWN_SID_TYPE type) {
        DWORD size = sizeof bytes;
        CreateWellKnownSid(type, nullptr, bytes, &size);
    }
    PSID get() { return bytes; }
    BYTE bytes[SECURITY_MAX_SID_SIZE];
};

struct Entry {
    bool allow;
    WELL_KNOWN_SID_TYPE who;
    DWORD rights;
    BYTE flags;  // inheritance flags
};

// An access list in memory holding exactly these entries.
struct AccessList {
    explicit AccessList(const std::vector<Entry>& entries) {
        InitializeAcl(reinterpret_cast<PACL>(buffer), sizeof buffer, ACL_REVISION);
        for (const Entry& e : entries) {
            Sid sid(e.who);
            if (e.allow) {
                AddAccessAllowedAceEx(get(), ACL_REVISION, e.flags, e.rights, sid.get());
            } else {
                AddAccessDeniedAceEx(get(), ACL_REVISION, e.flags, e.rights, sid.get());
            }
        }
    }
    PACL get() { return reinterpret_cast<PACL>(buffer); }
    alignas(8) BYTE buffer[1024];
};

const Entry ADMINS_FULL = {true, WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, 0};
const Entry SYSTEM_FULL = {true, WinLocalSystemSid, FILE_ALL_ACCESS, 0};
const Entry USERS_READ = {true, WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, 0};

TEST(TrustedFile, OnlyAdministratorsAndSystemMayOwnOrChangeAMachineWideFile) {
    struct Case {
        const char* name;
        WELL_KNOWN_SID_TYPE owner;
        std::vector<Entry> entries;
        std::string why;  // after "key ", "" when only administrators can change it
    };
    const std::vector<Case> cases = {
        {"as the installer sets it", WinBuiltinAdministratorsSid, {ADMINS_FULL, SYSTEM_FULL, USERS_READ}, ""},
        {"owned by SYSTEM", WinLocalSystemSid, {ADMINS_FULL, SYSTEM_FULL, USERS_READ}, ""},
        {"users may read only, denials anywhere", WinBuiltinAdministratorsSid,
         {{false, WinWorldSid, FILE_WRITE_DATA, 0}, ADMINS_FULL, USERS_READ}, ""},
        // A new folder below %ProgramData%: users may create files in it.
        {"users may add files", WinBuiltinAdministratorsSid,
         {ADMINS_FULL, SYSTEM_FULL, USERS_READ, {true, WinBuiltinUsersSid, FILE_ADD_FILE, 0}},
         "may be changed by S-1-5-32-545"},
        {"users may add folders", WinBuiltinAdministratorsSid,
         {ADMINS_FULL, {true, WinBuiltinUsersSid, FILE_ADD_SUBDIRECTORY, 0}}, "may be changed by S-1-5-32-545"},
        {"authenticated users may modify", WinBuiltinAdministratorsSid,
         {ADMINS_FULL, {true, WinAuthenticatedUserSid, FILE_GENERIC_WRITE | DELETE, 0}},
         "may be changed by S-1-5-11"},
        {"everyone may change the permissions", WinBuiltinAdministratorsSid,
         {ADMINS_FULL, {true, WinWorldSid, WRITE_DAC, 0}}, "may be changed by S-1-1-0"},
        {"everyone may take it over", WinBuiltinAdministratorsSid, {ADMINS_FULL, {true, WinWorldSid, WRITE_OWNER, 0}},
         "may be changed by S-1-1-0"},
        {"users may delete it", WinBuiltinAdministratorsSid, {ADMINS_FULL, {true, WinBuiltinUsersSid, DELETE, 0}},
         "may be changed by S-1-5-32-545"},
        {"generic write", WinBuiltinAdministratorsSid, {ADMINS_FULL, {true, WinBuiltinUsersSid, GENERIC_WRITE, 0}},
         "may be changed by S-1-5-32-545"},
        // Only for what is created inside: not about this object.
        {"creator owner, inherit only", WinBuiltinAdministratorsSid,
         {ADMINS_FULL, {true, WinCreatorOwnerSid, GENERIC_ALL, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}}, ""},
        {"owned by users", WinBuiltinUsersSid, {ADMINS_FULL, SYSTEM_FULL, USERS_READ},
         "is owned by S-1-5-32-545, not by Administrators or SYSTEM"},
        {"owned by everyone", WinWorldSid, {ADMINS_FULL}, "is owned by S-1-1-0, not by Administrators or SYSTEM"},
    };
    for (const Case& c : cases) {
        Sid owner(c.owner);
        AccessList list(c.entries);
        const std::string why = platform::win32::whoElseMayChange(owner.get(), list.get(), "key");
        EXPECT_EQ(why, c.why.empty() ? "" : "key " + c.why) << c.name;
    }
    Sid admins(WinBuiltinAdministratorsSid);
    EXPECT_EQ(platform::win32::whoElseMayChange(admins.get(), nullptr, "key"),
              "key has no access list: everyone may change it");
    AccessList admin({ADMINS_FULL});
    EXPECT_EQ(platform::win32::whoElseMayChange(nullptr, admin.get(), "key"),
              "key is owned by nobody, not by Administrators or SYSTEM");
}

// A user's own file: the user may own and change it too, nobody else.
TEST(TrustedFile, AUsersFileMayAlsoBeOwnedAndChangedByTheUserAlone) {
    Sid user(WinBuiltinGuestsSid);  // any account that is not an administrator
    const Entry USER_FULL = {true, WinBuiltinGuestsSid, FILE_ALL_ACCESS, 0};
    struct Case {
        const char* name;
        WELL_KNOWN_SID_TYPE owner;
        std::vector<Entry> entries;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"as a profile folder has it", WinBuiltinGuestsSid, {USER_FULL, ADMINS_FULL, SYSTEM_FULL}, ""},
        {"owned by Administrators", WinBuiltinAdministratorsSid, {USER_FULL, ADMINS_FULL}, ""},
        {"users may change it", WinBuiltinGuestsSid, {USER_FULL, {true, WinBuiltinUsersSid, FILE_WRITE_DATA, 0}},
         "may be changed by S-1-5-32-545"},
        {"owned by users", WinBuiltinUsersSid, {USER_FULL}, "is owned by S-1-5-32-545, not by you, Administrators or SYSTEM"},
    };
    for (const Case& c : cases) {
        Sid owner(c.owner);
        AccessList list(c.entries);
        EXPECT_EQ(platform::win32::whoElseMayChange(owner.get(), list.get(), "key", user.get()),
                  c.why.empty() ? "" : "key " + c.why)
            << c.name;
    }
    // The same rules without the user: a machine-wide file is not theirs.
    Sid owner(WinBuiltinGuestsSid);
    AccessList list({USER_FULL});
    EXPECT_EQ(platform::win32::whoElseMayChange(owner.get(), list.get(), "key"), "key may be changed by S-1-5-32-546");
}

TEST(TrustedFile, AFileTheUserMadeIsTheUsersNotTheAdministrators) {
    TempFolder root;
    const std::string file = root / "start-keys.pem";
    std::string text, why;
    EXPECT_EQ(platform::readTrustedFile(file, platform::Keeper::Administrators, 4096, text, why),
              platform::TrustedRead::Missing);
    EXPECT_EQ(platform::readTrustedFile(root / "missing\\start-keys.pem", platform::Keeper::User, 4096, text, why),
              platform::TrustedRead::Missing);
    std::ofstream(file, std::ios::binary) << "-----BEGIN PUBLIC KEY-----\n";
    // Made by this (unelevated) test: its owner or its access list lets the
    // user in. Wine 8 keeps no other owner than the user's, so there a
    // machine-wide file never counts.
    EXPECT_EQ(platform::readTrustedFile(file, platform::Keeper::Administrators, 4096, text, why),
              platform::TrustedRead::Untrusted);
    EXPECT_EQ(why.find(file), 0u) << why;
    EXPECT_EQ(text, "");
    // For the user it is theirs, and it is read.
    why.clear();
    EXPECT_EQ(platform::readTrustedFile(file, platform::Keeper::User, 4096, text, why), platform::TrustedRead::Read)
        << why;
    EXPECT_EQ(text, "-----BEGIN PUBLIC KEY-----\n");
    // A folder is no file (it cannot even be opened as one).
    text.clear();
    EXPECT_NE(platform::readTrustedFile(root.path().string(), platform::Keeper::User, 4096, text, why),
              platform::TrustedRead::Read);
    EXPECT_EQ(text, "");
    // Nor is more than the limit.
    EXPECT_EQ(platform::readTrustedFile(file, platform::Keeper::User, 5, text, why), platform::TrustedRead::Failed);
}

}  // namespace
