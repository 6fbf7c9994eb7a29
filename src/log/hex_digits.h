// Hexadecimal digits for the escapes the launcher writes: lower case in the
// log's \xHH and the answers' \u00HH, upper case in a user id's %HH, as the
// browsers and the web client write it.
#pragma once

constexpr char LOWER_HEX[] = "0123456789abcdef";
constexpr char UPPER_HEX[] = "0123456789ABCDEF";
