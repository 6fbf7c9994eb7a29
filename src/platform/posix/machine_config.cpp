// Machine-wide settings below /etc.
#include "platform/machine_config.h"

namespace platform {

bool machineConfigFolder(std::string& path, SystemError&) {
    path = "/etc";
    return true;
}

}  // namespace platform
