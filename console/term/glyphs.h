// Code page 437 in the terminal: the glyph sent for every byte of screen memory, and
// the byte a typed character stands for.
#pragma once
#include <cstdint>
#include <string_view>

namespace term {

// UTF-8 of the glyph drawn for byte b. The blank glyphs (0, 20h, FFh) all go out as
// a plain space.
std::string_view GlyphUtf8(std::uint8_t b);

// Bytes whose glyph has no ink, so only the background of the cell shows.
constexpr bool IsBlank(std::uint8_t b) { return b == 0x00 || b == 0x20 || b == 0xFF; }

// The key byte for a typed character above ASCII: its code page 437 byte, or -1.
// The symbols that code page 437 draws for the control bytes (smileys, arrows, ...)
// give -1 too: typing one must not act as the control key behind it.
int TypedByte(char32_t c);

}  // namespace term
