// The owner's allowed-origins.txt checked before it ships (ALLOWED_ORIGINS=
// for make install, make package, the Windows installer, the MSI and make
// release), with the launcher's own reading of the file: its parser, built
// for the build machine by packaging/allowed_origins.cmake, so that what
// ships is what every launcher will take.
//   check_allowed_origins <file>
// 0: every line is an origin, a comment or blank; says how many it lists.
// 1: names each line that is not an origin, or why the file cannot be a
// list (it cannot be read, or it is larger than the launcher reads).
// 2: wrong arguments.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "protocol/allowed_origins.h"

namespace {

// A line as a terminal shows it: control bytes as \xHH.
std::string printable(const std::string& text) {
    static const char HEX[] = "0123456789abcdef";
    std::string shown;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x";
            shown += HEX[byte >> 4];
            shown += HEX[byte & 0x0f];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_allowed_origins <allowed-origins.txt>\n");
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "ALLOWED_ORIGINS: %s cannot be read\n", path.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        std::fprintf(stderr, "ALLOWED_ORIGINS: %s cannot be read\n", path.c_str());
        return 1;
    }
    if (text.size() > ALLOWED_ORIGINS_MOST_BYTES) {
        std::fprintf(stderr, "ALLOWED_ORIGINS: %s holds %zu bytes; the launcher reads at most %zu\n", path.c_str(),
                     text.size(), ALLOWED_ORIGINS_MOST_BYTES);
        return 1;
    }
    const AllowedOriginsParse parsed = parseAllowedOrigins(text);
    for (const InvalidOriginLine& line : parsed.invalidLines)
        std::fprintf(stderr, "ALLOWED_ORIGINS: %s line %d is not an origin (scheme://host or scheme://host:port): %s\n",
                     path.c_str(), line.lineNumber, printable(line.text).c_str());
    if (!parsed.invalidLines.empty()) return 1;
    const std::size_t count = parsed.allowed.origins.size();
    std::printf("ALLOWED_ORIGINS: %s lists %zu origin%s%s\n", path.c_str(), count, count == 1 ? "" : "s",
                count == 0 ? ": the launcher will answer no page" : "");
    return 0;
}
