// Whether an owner and an access list leave a file or folder to the
// administrators alone (machine_config.cpp), apart from reading them, so
// that the rules can be checked on access lists the system would not let a
// test give a real file (Wine keeps no owner but the user's).
#pragma once

#include <string>

namespace platform {
namespace win32 {

// Why accounts other than Administrators and SYSTEM may change the object
// that owner (a PSID, null for none) and dacl (a PACL, null for none: open
// to all) describe; empty when they cannot. shown names it in the text.
std::string whoElseMayChange(void* owner, void* dacl, const std::string& shown);

}  // namespace win32
}  // namespace platform
