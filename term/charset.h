// How characters go over the wire: UTF-8, or the screen's code page 437 bytes as they
// stand for a terminal that speaks code page 437 (a bulletin-board terminal). The escape
// sequences are 7-bit in both.
#pragma once
#include <cstdint>

namespace term {

enum class Charset { kUtf8, kCp437 };

// The values of --charset: "utf-8", "cp437". False for anything else.
bool ParseCharsetOption(const char* value, Charset& charset);
// Those values, to name in a complaint: "utf-8 or cp437".
const char* CharsetOptionValues();

// What a locale's character set (nl_langinfo(CODESET)) means for the wire: IBM437 or
// CP437 give code page 437, anything else (null included) UTF-8.
Charset CharsetFromCodeset(const char* codeset);
// The same for the locale of the environment (LC_ALL, LC_CTYPE, LANG); the program's own
// locale stays "C", as the screen's bytes must not be read as anything else.
Charset CharsetFromLocale();

// In code page 437: the byte sent for screen byte b. The bytes a terminal takes as
// controls (0-31, 127) go as the nearest glyph that is no control; 0 and the other
// blanks as a space.
std::uint8_t Cp437WireByte(std::uint8_t b);

}  // namespace term
