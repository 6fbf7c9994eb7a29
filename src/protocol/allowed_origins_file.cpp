// Reading the owner's list of allowed page origins: when the server starts,
// and again while it cannot be read.
#include "log/log.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "protocol/request_handler.h"

namespace {

const char* const ALLOWED_ORIGINS_FILE = "allowed-origins.txt";
// A list of origins is a few lines; anything far larger is not one.
const std::size_t MOST_BYTES = 64 * 1024;

void readAllowedOrigins(RequestContext& context) {
    context.originsListed = false;
    context.allowedOrigins = AllowedOrigins{};
    context.originsLastFailedRead.reset();

    std::string folder;
    platform::SystemError folderError;
    if (!platform::userConfigFolder(folder, folderError)) {
        writeLogf(0, "Allowed origins: no configuration folder (%s), every page allowed", folderError.text.c_str());
        return;
    }
    const char sep = platform::pathSeparator();
    const std::string path = folder + sep + "zanfiro" + sep + ALLOWED_ORIGINS_FILE;

    std::string text;
    platform::SystemError error;
    switch (platform::readSmallFile(path, MOST_BYTES, text, error)) {
        case platform::FileRead::Missing:
            context.originsFailure.clear();
            writeLogf(0, "Allowed origins: no list at %s, every page allowed", path.c_str());
            return;
        case platform::FileRead::Failed:
            // The owner meant to restrict the pages: a list that cannot be
            // read allows none rather than all. Said once, and again only
            // when the system's reason changes: a request every few seconds
            // must not fill the log.
            context.originsListed = true;
            context.originsLastFailedRead = platform::monotonicMilliseconds();
            if (error.text != context.originsFailure) {
                context.originsFailure = error.text;
                writeLogf(
                    0,
                    "Allowed origins: %s cannot be read (%s), no page allowed; read again at most every %d s",
                    path.c_str(), error.text.c_str(), static_cast<int>(ORIGINS_REREAD_MS / 1000));
            }
            return;
        case platform::FileRead::Read:
            break;
    }

    context.originsFailure.clear();
    const AllowedOriginsParse parsed = parseAllowedOrigins(text);
    for (const InvalidOriginLine& line : parsed.invalidLines)
        writeLogf(1, "xxx: invalid origin at line %d of %s: %s", line.lineNumber, path.c_str(),
                  escapeForLog(line.text).c_str());
    context.originsListed = true;
    context.allowedOrigins = parsed.allowed;
    writeLogf(0, "Allowed origins: %lu listed in %s",
              static_cast<unsigned long>(parsed.allowed.origins.size()), path.c_str());
}

}  // namespace

void loadAllowedOrigins(RequestContext& context) {
    context.originsFailure.clear();
    readAllowedOrigins(context);
}

void rereadUnreadableOrigins(RequestContext& context) {
    if (!context.originsLastFailedRead) return;
    // The monotonic clock: a calendar set back must not stop the re-reads.
    if (platform::monotonicMilliseconds() - *context.originsLastFailedRead < ORIGINS_REREAD_MS) return;
    readAllowedOrigins(context);
}
