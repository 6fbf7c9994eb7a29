/*
 * Builds the start of zanfiro from the first entry of programFolders only, then hands those
 * strings to startProgram unchanged.
 */
#include "start/zanfiro.h"

#include <vector>

#include "platform/folders.h"
#include "platform/process.h"

ZanfiroStart zanfiroStartFor(const std::string& encodedUserId) {
    ZanfiroStart start;
    // The preferred program folder only.
    const std::vector<std::string> folders = platform::programFolders();
    // An empty list or an empty first entry leaves folderKnown false and every string empty; later
    // entries are never tried.
    if (folders.empty() || folders.front().empty()) return start;

    const char separator = platform::pathSeparator();
    start.folderKnown = true;
    // E.g. folder /opt with separator '/' and an empty suffix gives directory /opt/zanfiro/ and
    // file /opt/zanfiro/zanfiro.
    start.directory = folders.front() + separator + "zanfiro" + separator;
    start.file = start.directory + "zanfiro" + platform::executableSuffix();
    start.argument = "-w=" + encodedUserId;
    return start;
}

bool runZanfiro(const ZanfiroStart& start, platform::SystemError& error) {
    return platform::startProgram(start.file, start.argument, start.directory, error);
}
