/*
 * Works out once, for all 256 screen bytes, their UTF-8 text and their single wire byte, and hands
 * out views into that table.
 */
#include "term/glyphs.h"

#include <array>
#include <string>

#include "console/cp437.h"

namespace term {

namespace {

struct GlyphTable {
  // Four bytes a slot, the longest UTF-8 character: byte DBh starts at 4 * 219 = 876.
  std::array<char, 256 * 4> bytes{};
  std::array<std::uint8_t, 256> length{};
  std::array<char, 256> wire437{};

  GlyphTable() {
    for (int b = 0; b < 256; ++b) {
      auto byte = static_cast<std::uint8_t>(b);
      std::string s = IsBlank(byte) ? std::string(" ") : cp437::ToUtf8(byte);
      length[b] = static_cast<std::uint8_t>(s.size());
      for (std::size_t i = 0; i < s.size(); ++i) bytes[4 * b + i] = s[i];
      wire437[b] = static_cast<char>(IsBlank(byte) ? ' ' : Cp437WireByte(byte));
    }
  }
};

const GlyphTable& Table() {
  // Built on the first call and kept, so views into it stay valid.
  static const GlyphTable table;
  return table;
}

}  // namespace

std::string_view Glyph(Charset charset, std::uint8_t b) {
  if (charset == Charset::kCp437) return {Table().wire437.data() + b, 1};
  return GlyphUtf8(b);
}

std::string_view GlyphUtf8(std::uint8_t b) {
  const GlyphTable& t = Table();
  return {t.bytes.data() + 4 * b, t.length[b]};
}

}  // namespace term
