// What the POSIX backend reads from the environment.
#pragma once

#include <string>

namespace platform {
namespace posix {

// The value of an environment variable when it holds an absolute path,
// without trailing slashes; empty otherwise.
std::string absoluteFromEnvironment(const char* name);

}  // namespace posix
}  // namespace platform
