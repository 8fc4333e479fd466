#pragma once

#include <string>
#include <string_view>

namespace plim {

// For words the user writes in ASCII, such as key names in the settings file. Unlike the C
// library's character functions these ignore the locale, so the bytes of a UTF-8 name that a
// single-byte locale would take for letters or spaces are left alone.

// `text` with A to Z in lower case.
std::string asciiLowercase(std::string_view text);

// `text` without the ASCII white space at either end: space, TAB, LF, VT, FF and CR, all of
// which a settings file can carry in a value (a quoted value may escape any of them).
std::string_view asciiTrimmed(std::string_view text);

}  // namespace plim
