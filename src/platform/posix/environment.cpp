/*
 * Reads an environment variable as an absolute path, turning unset or relative values into an
 * empty string.
 */
#include "platform/posix/environment.h"

#include <cstdlib>

namespace platform {
namespace posix {

std::string absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::string();
    std::string path = value;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace posix
}  // namespace platform
