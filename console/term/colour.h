// What the terminal is told about colours: 24-bit, the 256-colour palette, or the
// sixteen ANSI colours, chosen from the environment.
#pragma once
#include <cstdint>
#include <string>

namespace term {

enum class ColourDepth { k16, k256, kTrue };

// COLORTERM "truecolor" or "24bit" gives 24-bit; a TERM with "256color" gives 256; else 16.
ColourDepth DepthFrom(const char* colorterm, const char* term_name);
ColourDepth DepthFromEnvironment();

// A colour as it goes out: 0xRRGGBB at 24 bits, the palette index otherwise.
using Emitted = std::uint32_t;
// A cell whose foreground cannot be seen (a blank) carries this instead.
constexpr Emitted kAnyColour = 0xFFFFFFFFu;

// Reduction of a 24-bit colour to what the depth can show.
Emitted Reduce(ColourDepth depth, std::uint32_t rgb);

// The SGR parameters that select c as foreground or background ("38;2;r;g;b", "97", ...).
void AppendSgrColour(std::string& out, ColourDepth depth, bool background, Emitted c);
// Appends v in decimal, as the escape sequences want their numbers.
void AppendInt(std::string& out, unsigned v);

}  // namespace term
