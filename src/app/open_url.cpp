#include "app/open_url.h"

#include "links/start_keys.h"
#include "links/start_link.h"
#include "links/start_token.h"
#include "links/used_links.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "start/user_id.h"
#include "start/zanfiro.h"

namespace {

const char* const OPEN_URL_ARGUMENT = "--open-url";
const char* const PREFIX = "[openUrl] ";

// The longest part of a signed text that goes to the log; a longer one is
// cut there (at a character's start) and marked with "...".
const std::size_t MOST_LOGGED_BYTES = 256;

std::string shownText(const std::string& text) {
    if (text.size() <= MOST_LOGGED_BYTES) return escapeForLog(text);
    std::size_t end = MOST_LOGGED_BYTES;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return escapeForLog(text.substr(0, end)) + "...";
}

// Which link it was and whom it was for, once its signature and claims were
// read: the jti first, so that a cut line still names it. The id is the
// page's text, escaped as every page input is. The token never goes to the
// log.
std::string whom(const TokenCheck& check) {
    std::string text = " (jti " + check.jti + ", user \"" + shownText(check.userId) + "\"";
    if (check.hasOrigin) text += ", origin " + shownText(check.origin);
    return text + ")";
}

// What was passed over on the way: files and the system's words, as they
// are (a Windows path keeps its single backslashes); the log's writer keeps
// the line one line.
std::string withNotes(std::string line, const std::vector<Refusal>& notes) {
    for (const Refusal& note : notes) line += "; " + note.why();
    return line;
}

// The one line this process writes, and the one place it is written: the
// log's appendLogLine makes it one line whatever a rule put in it from the
// link (a member's name, say). It only appends, up to the log's limit: the
// serving launcher rotates the log.
int finish(const std::string& line, int code) {
    appendLogLine(line, 0);
    return code;
}

int refuse(const std::string& why, const std::vector<Refusal>& notes = {}) {
    return finish(withNotes(std::string(PREFIX) + "start link refused: " + why, notes), 1);
}

std::string folderOf(const std::string& path) {
    const std::size_t separator = path.rfind(platform::pathSeparator());
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

bool isOpenUrlCommand(const std::vector<std::string>& arguments) {
    return arguments.size() >= 2 && arguments[1] == OPEN_URL_ARGUMENT;
}

int openStartLink(const std::vector<std::string>& arguments) {
    // The program, --open-url and the link. Anything more is a link that
    // broke out of its quotes (a "-kill" among it): none of it is read.
    if (arguments.size() != 3)
        return refuse("--open-url takes exactly one link, " + std::to_string(arguments.size() - 2) + " given");

    std::string token;
    const Refusal form = readStartLink(arguments[2], token);
    if (form.refused()) return refuse(form.why());

    const StartKeys keys = loadStartKeys();
    if (keys.keys.empty()) {
        std::string where = keys.userFile.empty() ? std::string() : keys.userFile;
        if (!keys.machineFile.empty()) where += (where.empty() ? "" : " or ") + keys.machineFile + " (writable by administrators only)";
        return refuse("no start key: put the owner's start-keys.pem at " + where, keys.notes);
    }

    const TokenCheck check = checkStartToken(token, keys.keys, static_cast<std::int64_t>(platform::currentTime()));
    if (!check.accepted())
        return refuse(check.refusal.why() + (check.claimsRead ? whom(check) : std::string()), keys.notes);

    // Only a signed, current token reaches the store.
    const std::string logFolder = folderOf(logFilePath());
    if (logFolder.empty()) return refuse("no data folder for the store of used links" + whom(check), keys.notes);
    const Refusal unused = useStartLink(logFolder, check.jti, check.issued, check.expires);
    if (unused.refused()) return refuse(unused.why() + whom(check), keys.notes);

    // The same start as a page's, with the id as the web client would have
    // sent it over the loopback.
    const ZanfiroStart start = zanfiroStartFor(userIdFromLink(check.userId));
    const std::string accepted = std::string(PREFIX) + "start link accepted" + whom(check);
    if (!start.folderKnown) return finish(withNotes(accepted + ", application path, not found", keys.notes), 1);
    platform::SystemError error;
    if (!runZanfiro(start, error))
        return finish(
            withNotes(accepted + ", starting zanfiro error: " + start.file + " (" + error.text + ")", keys.notes), 1);
    return finish(
        withNotes(accepted + ", exePath: " + start.file + ", argument: " + escapeForLog(start.argument), keys.notes),
        0);
}
