// Code page 437 in the terminal: the glyph sent for every byte of screen memory.
#pragma once
#include <cstdint>
#include <string_view>

#include "term/charset.h"

namespace term {

// UTF-8 of the glyph drawn for byte b. The blank glyphs (0, 20h, FFh) all go out as
// a plain space.
std::string_view GlyphUtf8(std::uint8_t b);
// What goes on the wire for byte b: its UTF-8, or in code page 437 the byte itself
// (a stand-in for the control bytes).
std::string_view Glyph(Charset charset, std::uint8_t b);

// Bytes whose glyph has no ink, so only the background of the cell shows.
constexpr bool IsBlank(std::uint8_t b) { return b == 0x00 || b == 0x20 || b == 0xFF; }

}  // namespace term
