// How the desktop program is started, whoever asks: the program in the
// preferred program folder, that folder as its working directory, and one
// argument, "-w=" and the user id as the door encoded it (user_id.h).
#pragma once

#include <string>

#include "platform/error.h"

struct ZanfiroStart {
    bool folderKnown = false;  // false: no program folder could be named
    std::string file;          // the program's full path
    std::string directory;     // its working directory, ending in a separator
    std::string argument;      // its one argument
};

// The start for a user id already encoded for zanfiro. Whether the program
// is there is for the start to find out.
ZanfiroStart zanfiroStartFor(const std::string& encodedUserId);

// Starts it without waiting for it; logs nothing. False with the system's
// reason when the start was refused.
bool runZanfiro(const ZanfiroStart& start, platform::SystemError& error);
