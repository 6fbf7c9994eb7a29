// The user id as zanfiro receives it after "-w=": the same characters
// whichever door the start came through. Each door has its encoding.
#pragma once

#include <string>

// A page's startZanfiro: its userid as the request carried it (the browser
// percent-encoded it already). Every byte that is not part of a valid UTF-8
// sequence is percent-encoded ("%FF"), as a browser would have sent it;
// everything else stays. Another local program may send raw bytes: this way
// zanfiro gets the same characters on every system (Windows hands it UTF-16,
// which such bytes have no form in).
std::string userIdFromPage(const std::string& userId);

// A start link: its signed id (the token's sub, UTF-8), encoded as the web
// client's encodeUserId (client/zanfiro-launcher.js) encodes an id before it
// sends it over the loopback, so that both doors give zanfiro the same
// "-w=": C0 controls, blank, ", #, %, &, ', +, <, >, DEL and every byte above
// it as %XX (upper-case hex of each UTF-8 byte).
std::string userIdFromLink(const std::string& signedId);
