// An 8x16 text-mode font for the 256 bytes of code page 437, loaded at run time from
// a PC screen font file (PSF1 or PSF2, plain or gzip-compressed).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace console {

// Debian's console-data installs this one; it maps its glyphs to Unicode, which is
// how the code page 437 glyph of every byte is found in it.
inline constexpr const char* kDefaultFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

struct Font {
  // Sixteen scan lines per byte, the leftmost dot in bit 7.
  std::array<std::array<std::uint8_t, 16>, 256> glyph{};
  // Bytes whose glyph the file does not have (drawn blank).
  int missing = 0;
};

// The largest 8x16 PSF font there can be: a PSF2 header, a glyph for every Unicode
// character and a table naming each once (four bytes of UTF-8 and an end mark). A larger
// file is refused unread; a gzip file is read until it grows past it, then refused.
inline constexpr std::size_t kMaxFontFileBytes = 32 + 0x110000 * (16 + 5);

// Reads a PSF font with glyphs 8 dots wide and 16 lines high. With a Unicode table the
// glyph of each byte is the one mapped to its code page 437 character; without one the
// first 256 glyphs are taken to be in code page 437 order. Only a regular file is read.
bool LoadFont(const std::string& path, Font& font, std::string& err);

// The same from the file's bytes, already uncompressed.
bool ParsePsf(const std::string& data, Font& font, std::string& err);

}  // namespace console
