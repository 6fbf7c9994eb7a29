// Whether an owner and an access list leave a file or folder to its keeper
// alone (trusted_file.cpp), apart from reading them, so that the rules can
// be checked on access lists the system would not let a test give a real
// file (Wine keeps no owner but the user's).
#pragma once

#include <string>

namespace platform {
namespace win32 {

// Why accounts other than Administrators, SYSTEM and the account user (a
// PSID; null when only the administrators keep the object) may change the
// object that owner (a PSID, null for none) and dacl (a PACL, null for none:
// open to all) describe; empty when they cannot. shown names it in the text.
std::string whoElseMayChange(void* owner, void* dacl, const std::string& shown, void* user = nullptr);

}  // namespace win32
}  // namespace platform
