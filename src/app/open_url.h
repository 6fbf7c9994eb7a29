// zanfiroWebLauncher --open-url <link>: the process the system starts when
// the user's browser hands it a start link. It checks the link, starts
// zanfiro, writes one log line and ends; it never talks to a running
// launcher (which may be another user's) and needs none.
#pragma once

#include <string>
#include <vector>

namespace zwl {

// True when the first argument after the program asks for this role; then
// nothing else on the command line is looked at by anyone else.
bool isOpenUrlCommand(const std::vector<std::string>& arguments);

// Runs it. Returns 0 when zanfiro was started, 1 when the link was refused
// or the start failed.
int openStartLink(const std::vector<std::string>& arguments);

}  // namespace zwl
