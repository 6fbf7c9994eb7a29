/*
 * Strips one ":5560" suffix, then accepts only the exact loopback names; any other port leaves a
 * suffix that fails both comparisons.
 */
#include "protocol/launcher_address.h"

#include <string>

#include "protocol/ascii_text.h"

namespace zwl {

bool namesTheLauncher(std::string_view host) {
    static const std::string PORT_SUFFIX = ":" + std::to_string(LAUNCHER_PORT);
    if (host.size() >= PORT_SUFFIX.size() && host.substr(host.size() - PORT_SUFFIX.size()) == PORT_SUFFIX)
        host.remove_suffix(PORT_SUFFIX.size());
    return host == "127.0.0.1" || equalsIgnoringCase(host, "localhost");
}

}  // namespace zwl
