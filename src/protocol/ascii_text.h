// Byte-text helpers the protocol's parsers share. Names, schemes and header
// names are ASCII: letter case is folded for A-Z only, and only blanks and
// tabs count as white space, as HTTP and the origins file have it.
#pragma once

#include <string>
#include <string_view>

namespace zwl {

// True when both texts are equal with A-Z and a-z taken as the same.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The text without the blanks and tabs at its two ends.
std::string trimBlanks(std::string_view text);

// The text with A-Z turned into a-z; every other byte stays.
std::string lowerAscii(std::string text);

}  // namespace zwl
