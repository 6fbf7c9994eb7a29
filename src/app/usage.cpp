/*
 * Answers a person's two questions from the command line: --version prints the name, the version
 * and its date, and --help prints the usage text with the commands and every file this user's
 * launcher reads or writes. Each path is worked out when the text is built, from the log's path,
 * the two config-folder lookups and the zanfiro start for an empty id. A folder that cannot be
 * found shows as a note in parentheses, so the text still prints. printUsage reads arguments[1]
 * without a check, so isUsageCommand must have said true first.
 */
#include "app/usage.h"

#include "links/start_keys.h"
#include "links/used_links.h"
#include "log/log.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/machine_config.h"
#include "protocol/launcher_address.h"
#include "server/launcher_version.h"
#include "start/zanfiro.h"

namespace {

const char* const HELP_ARGUMENT = "--help";
const char* const VERSION_ARGUMENT = "--version";

// A file in the launcher's folder below a folder the seam names, or why
// there is none.
using FolderLookup = bool (*)(std::string&, platform::SystemError&);
// Gives folder, then "zanfiro", then name, joined with the platform's separator; a failed lookup
// yields the system's error text in parentheses instead of a path.
std::string launcherFile(FolderLookup lookup, const std::string& name) {
    std::string folder;
    platform::SystemError error;
    if (!lookup(folder, error)) return "(no folder for it: " + error.text + ")";
    return folder + platform::pathSeparator() + "zanfiro" + platform::pathSeparator() + name;
}

std::string usage() {
    // The empty id serves only to learn the program's file and whether its folder is known.
    const ZanfiroStart program = zanfiroStartFor("");
    const std::string log = logFilePath();
    // Keeps the trailing separator, so "a/b/log" gives "a/b/" and USED_LINKS_FILE is appended
    // directly; with no separator, rfind's npos plus one wraps to 0 and the folder is empty.
    const std::string logFolder = log.substr(0, log.rfind(platform::pathSeparator()) + 1);
    const std::string port = std::to_string(LAUNCHER_PORT);
    std::string text =
        "Usage: zanfiroWebLauncher [-kill]\n"
        "       zanfiroWebLauncher --open-url LINK\n"
        "       zanfiroWebLauncher --help | --version\n"
        "\n"
        "Lets web pages start the desktop program zanfiro: serves them on\n"
        "http://127.0.0.1:" +
        port +
        "/, one launcher per machine, and logs every step.\n"
        "\n"
        "  (nothing)        serve until stopped; with a launcher serving already,\n"
        "                   write \"Laucher already started\" to the log and end\n"
        "  -kill            stop the launcher that serves\n"
        "  --open-url LINK  start zanfiro for a start link that the browser hands over\n"
        "  --help           show this text\n"
        "  --version        show the name and the version\n"
        "\n"
        "Files of this user:\n"
        "  log               " +
        (log.empty() ? std::string("(no folder for it)") : log) +
        "\n"
        "                    and the previous logs, .1 (newest) to .4\n"
        "  allowed origins   " +
        launcherFile(platform::userConfigFolder, "allowed-origins.txt") +
        " (optional)\n"
        "  start-link keys   " +
        launcherFile(platform::userConfigFolder, START_KEYS_FILE) +
        "\n"
        "                    and " +
        launcherFile(platform::machineConfigFolder, START_KEYS_FILE) +
        "\n"
        "  used start links  " +
        (log.empty() ? std::string("(no folder for it)") : logFolder + USED_LINKS_FILE) +
        "\n"
        "                    and its lock, " +
        USED_LINKS_LOCK_FILE +
        "\n"
        "  desktop program   " +
        (program.folderKnown ? program.file : std::string("(no program folder)")) + "\n";
    // The line is added only where the platform names a command for the manual page.
    const std::string manual = platform::manualPageCommand();
    if (!manual.empty()) text += "\nThe manual page says more: " + manual + "\n";
    return text;
}

}  // namespace

bool isUsageCommand(const std::vector<std::string>& arguments) {
    // Exactly two arguments: "--help" with anything after it is not this role and falls through to
    // the others.
    return arguments.size() == 2 && (arguments[1] == HELP_ARGUMENT || arguments[1] == VERSION_ARGUMENT);
}

int printUsage(const std::vector<std::string>& arguments) {
    // Anything else that reaches here is "--help", since isUsageCommand admits only these two
    // words.
    if (arguments[1] == VERSION_ARGUMENT)
        platform::printForUser(std::string("zanfiroWebLauncher ") + ZWL_VERSION + " (" + ZWL_VERSION_DATE +
                               ")\n");
    else
        platform::printForUser(usage());
    return 0;
}
