// The user id as zanfiro receives it, the same whichever way the start
// came: the web client's encodeUserId (client/zanfiro-launcher.js), so that
// a start link and a page's startZanfiro give zanfiro the same "-w=".
#pragma once

#include <string>

// Percent-encodes (uppercase hex of each UTF-8 byte) what a query value
// cannot carry as it stands: C0 controls, blank, ", #, %, &, ', +, <, >,
// DEL and every byte above it. userId must be valid UTF-8.
std::string encodeUserId(const std::string& userId);

// Whether text holds a control character (C0, DEL, C1) or NUL. text must be
// valid UTF-8.
bool holdsControlCharacter(const std::string& text);
