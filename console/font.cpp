/*
 * Turns the bytes of a PSF font into 256 bitmaps of sixteen lines, indexed by code page 437 byte.
 * Both header versions are reduced to the same few numbers: where the glyphs start, how many there
 * are and whether a Unicode table follows. That table becomes a map from character to glyph
 * number, through which the last loop picks the glyphs to copy. Errors are all found before the
 * first write to font, so a refused file leaves it unchanged.
 */
#include "console/font.h"

#include <map>
#include <vector>

#include "console/cp437.h"

namespace console {

namespace {

// Low byte first, whatever the host's byte order; the caller makes sure that d holds four bytes
// from at on.
std::uint32_t Le32(const std::string& d, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}

}  // namespace

bool ParsePsf(const std::string& d, Font& font, std::string& err) {
  std::size_t header = 0, count = 0, height = 0, bytes = 0, row_bytes = 1;
  bool psf2 = false, has_table = false;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    auto mode = static_cast<unsigned char>(d[2]);
    header = 4;
    count = (mode & 1) ? 512 : 256;
    height = bytes = static_cast<unsigned char>(d[3]);
    has_table = (mode & 6) != 0;
  } else if (d.size() >= 32 && Le32(d, 0) == 0x864AB572u) {
    psf2 = true;
    header = Le32(d, 8);
    has_table = (Le32(d, 12) & 1) != 0;
    count = Le32(d, 16);
    bytes = Le32(d, 20);
    height = Le32(d, 24);
    std::size_t width = Le32(d, 28);
    if (width != 8) {
      err = "glyphs are " + std::to_string(width) + " dots wide, not 8";
      return false;
    }
  } else {
    err = "not a PSF font";
    return false;
  }
  if (height != 16 || bytes != height * row_bytes) {
    err = "glyphs are " + std::to_string(height) + " lines high, not 16";
    return false;
  }
  // With PSF1 and 256 glyphs, 4 + 256 * 16 = 4100. The check below keeps the final copy inside the
  // glyphs: without a table it uses numbers up to 255, with one only numbers below count.
  std::size_t table = header + count * bytes;
  if (d.size() < table || count < 256) {
    err = "font file is cut short";
    return false;
  }

  // Unicode character -> glyph number, from the table behind the glyphs.
  std::map<char32_t, std::size_t> index;
  if (has_table) {
    std::size_t i = table;
    for (std::size_t g = 0; g < count && i < d.size(); ++g) {
      bool in_sequence = false;
      while (i < d.size()) {
        if (psf2) {
          auto b = static_cast<unsigned char>(d[i]);
          if (b == 0xFF) {
            ++i;
            break;
          }
          // What follows this mark, up to the glyph's end mark, spells combined characters, which
          // stand for no single byte.
          if (b == 0xFE) {
            in_sequence = true;
            ++i;
            continue;
          }
          long c = cp437::NextUtf8(d, i);
          // emplace keeps the first glyph that claims a character.
          if (!in_sequence && c > 0) index.emplace(static_cast<char32_t>(c), g);
        } else {
          if (i + 1 >= d.size()) {
            i = d.size();
            break;
          }
          auto c = static_cast<char32_t>(static_cast<unsigned char>(d[i]) |
                                         static_cast<unsigned char>(d[i + 1]) << 8);
          i += 2;
          if (c == 0xFFFF) break;
          if (c == 0xFFFE) {
            in_sequence = true;
            continue;
          }
          if (!in_sequence) index.emplace(c, g);
        }
      }
    }
  }

  font.missing = 0;
  for (int b = 0; b < 256; ++b) {
    std::size_t g = static_cast<std::size_t>(b);
    if (has_table) {
      char32_t c = cp437::ToUnicode(static_cast<std::uint8_t>(b));
      auto it = index.find(c);
      if (b == 0 || c == 0x20) {
        font.glyph[b].fill(0);  // byte 0 and the blank are blank whatever the font says
        continue;
      }
      // A font without a no-break space lends it the glyph of the plain one.
      if (it == index.end() && c == 0xA0) it = index.find(0x20);
      if (it == index.end()) {
        font.glyph[b].fill(0);
        ++font.missing;
        continue;
      }
      g = it->second;
    }
    for (std::size_t y = 0; y < 16; ++y)
      font.glyph[b][y] = static_cast<std::uint8_t>(d[header + g * bytes + y]);
  }
  return true;
}

}  // namespace console
