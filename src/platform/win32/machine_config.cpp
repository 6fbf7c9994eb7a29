// Machine-wide settings below %ProgramData%.
#include "platform/machine_config.h"

#include "platform/win32/known_folder.h"

namespace platform {

bool machineConfigFolder(std::string& path, SystemError& error) {
    return win32::knownFolder(FOLDERID_ProgramData, path, error);
}

}  // namespace platform
