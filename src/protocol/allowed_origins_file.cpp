// Reading the owner's lists of allowed page origins: the machine-wide one,
// which alone decides when it is there, and otherwise the user's; when the
// server starts, and again when a look at a request finds that either
// changed.
#include "log/log.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/machine_config.h"
#include "platform/trusted_file.h"
#include "protocol/request_handler.h"

bool operator==(const OriginsListSeen& a, const OriginsListSeen& b) {
    return a.path == b.path && a.look == b.look && a.stamp == b.stamp;
}

namespace {

const int LOOK_SECONDS = static_cast<int>(ORIGINS_LOOK_MS / 1000);

std::string listIn(const std::string& folder) {
    const char sep = platform::pathSeparator();
    return folder + sep + "zanfiro" + sep + ALLOWED_ORIGINS_FILE;
}

// A path or a reason in a log line: a folder may have any name, and a line
// stays one line.
std::string shown(const std::string& text) {
    return escapeControlBytes(text);
}

// What one look at both places finds, and why a place has no path when its
// folder cannot be named.
struct Sight {
    OriginsListSeen machine;
    OriginsListSeen user;
    std::string machineFolderError;
    std::string userFolderError;
};

Sight lookAtBoth() {
    Sight sight;
    std::string folder;
    platform::SystemError error;
    if (platform::machineConfigFolder(folder, error)) {
        sight.machine.path = listIn(folder);
        sight.machine.look = platform::stampTrustedFile(sight.machine.path, platform::Keeper::Administrators,
                                                        sight.machine.stamp, error);
    } else {
        sight.machineFolderError = error.text;
    }
    error = platform::SystemError{};
    if (platform::userConfigFolder(folder, error)) {
        sight.user.path = listIn(folder);
        sight.user.look = platform::stampFile(sight.user.path, sight.user.stamp, error);
    } else {
        sight.userFolderError = error.text;
    }
    // Only a stamp taken says anything of the file.
    if (sight.machine.look != platform::FileLook::Stamped) sight.machine.stamp = platform::FileStamp{};
    if (sight.user.look != platform::FileLook::Stamped) sight.user.stamp = platform::FileStamp{};
    return sight;
}

// A list is there but none can be used: the owner meant to restrict the
// pages, so none is allowed rather than all. The line is written when it
// says something other than the last such line: a request every few seconds
// must not fill the log.
void allowNoPage(RequestContext& context, const std::string& line) {
    context.originsListed = true;
    context.allowedOrigins = AllowedOrigins{};
    if (line == context.originsFailure) return;
    context.originsFailure = line;
    writeLog(line, 0);
}

// A list read whole decides; each line of it that is no origin is logged.
void useList(RequestContext& context, const std::string& path, const std::string& text) {
    context.originsFailure.clear();
    const AllowedOriginsParse parsed = parseAllowedOrigins(text);
    for (const InvalidOriginLine& line : parsed.invalidLines)
        writeLogf(1, "xxx: invalid origin at line %d of %s: %s", line.lineNumber, shown(path).c_str(),
                  escapeForLog(line.text).c_str());
    context.originsListed = true;
    context.allowedOrigins = parsed.allowed;
    writeLogf(0, "Allowed origins: %lu listed in %s", static_cast<unsigned long>(parsed.allowed.origins.size()),
              shown(path).c_str());
}

// A list that cannot be read, and why, as the log gives it.
std::string cannotBeRead(const std::string& path, const std::string& why) {
    return "Allowed origins: " + shown(path) + " cannot be read (" + shown(why) +
           "), no page allowed; read again at most every " + std::to_string(LOOK_SECONDS) + " s";
}

// The machine-wide list decides when it is there: it alone when the
// administrators alone can have written it, no page at all when it is not
// theirs alone or cannot be read. False when there is none.
bool machineListDecides(RequestContext& context, const Sight& sight) {
    const std::string& path = sight.machine.path;
    std::string text, why;
    switch (platform::readTrustedFile(path, platform::Keeper::Administrators, ALLOWED_ORIGINS_MOST_BYTES, text, why)) {
        case platform::TrustedRead::Missing:
            return false;
        case platform::TrustedRead::Untrusted:
            // Whoever else may change it could let any page in.
            allowNoPage(context, "Allowed origins: " + shown(path) + " not trusted (" + shown(why) +
                                     "), no page allowed; read again at most every " +
                                     std::to_string(LOOK_SECONDS) + " s");
            return true;
        case platform::TrustedRead::Failed:
            allowNoPage(context, cannotBeRead(path, why));
            return true;
        case platform::TrustedRead::Read:
            break;
    }
    useList(context, path, text);
    if (!sight.user.path.empty() && sight.user.look != platform::FileLook::Missing)
        writeLogf(0, "Allowed origins: %s ignored: the machine-wide list %s decides", shown(sight.user.path).c_str(),
                  shown(path).c_str());
    return true;
}

// Reads what sight found and logs what the lists now hold.
void readLists(RequestContext& context, const Sight& sight) {
    context.machineOrigins = sight.machine;
    context.userOrigins = sight.user;
    context.originsListed = false;
    context.allowedOrigins = AllowedOrigins{};

    if (sight.machine.path.empty()) {
        writeLogf(0, "Allowed origins: no machine-wide folder (%s), the user's list decides",
                  shown(sight.machineFolderError).c_str());
    } else if (machineListDecides(context, sight)) {
        return;
    }

    if (sight.user.path.empty()) {
        context.originsFailure.clear();
        writeLogf(0, "Allowed origins: no configuration folder (%s), every page allowed",
                  shown(sight.userFolderError).c_str());
        return;
    }
    const std::string& path = sight.user.path;
    std::string text;
    platform::SystemError error;
    switch (platform::readSmallFile(path, ALLOWED_ORIGINS_MOST_BYTES, text, error)) {
        case platform::FileRead::Missing:
            context.originsFailure.clear();
            writeLogf(0, "Allowed origins: no list at %s, every page allowed", shown(path).c_str());
            return;
        case platform::FileRead::Failed:
            allowNoPage(context, cannotBeRead(path, error.text));
            return;
        case platform::FileRead::Read:
            useList(context, path, text);
            return;
    }
}

}  // namespace

void loadAllowedOrigins(RequestContext& context) {
    context.originsFailure.clear();
    context.originsLastLook = platform::monotonicMilliseconds();
    readLists(context, lookAtBoth());
}

void lookAtOriginsAgain(RequestContext& context) {
    if (!context.originsLastLook) return;
    // The monotonic clock: a calendar set back must not stop the looks.
    const std::int64_t now = platform::monotonicMilliseconds();
    if (now - *context.originsLastLook < ORIGINS_LOOK_MS) return;
    context.originsLastLook = now;
    // Stamped before anything is read: a change made while the lists are
    // read shows at the next look.
    const Sight sight = lookAtBoth();
    // A list that could not be used is read again whatever its stamp says:
    // a network folder that comes back may show the file unchanged.
    if (context.originsFailure.empty() && sight.machine == context.machineOrigins && sight.user == context.userOrigins)
        return;
    readLists(context, sight);
}
