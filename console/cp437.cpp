/*
 * Turns code page 437 bytes into Unicode by table lookup, and code points into UTF-8.
 */
#include "console/cp437.h"

namespace cp437 {

char32_t ToUnicode(std::uint8_t b) { return detail::kGlyph[b]; }

void AppendUtf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Three bytes are the longest form here, enough up to U+FFFF: U+2588 becomes E2 96 88.
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ToUtf8(std::uint8_t b) {
  std::string s;
  AppendUtf8(s, detail::kGlyph[b]);
  return s;
}

}  // namespace cp437
