#include "term/glyphs.h"

#include <array>
#include <string>

#include "console/cp437.h"

namespace term {

namespace {

struct GlyphTable {
  std::array<char, 256 * 4> bytes{};
  std::array<std::uint8_t, 256> length{};

  GlyphTable() {
    for (int b = 0; b < 256; ++b) {
      auto byte = static_cast<std::uint8_t>(b);
      std::string s = IsBlank(byte) ? std::string(" ") : cp437::ToUtf8(byte);
      length[b] = static_cast<std::uint8_t>(s.size());
      for (std::size_t i = 0; i < s.size(); ++i) bytes[4 * b + i] = s[i];
    }
  }
};

const GlyphTable& Table() {
  static const GlyphTable table;
  return table;
}

}  // namespace

std::string_view GlyphUtf8(std::uint8_t b) {
  const GlyphTable& t = Table();
  return {t.bytes.data() + 4 * b, t.length[b]};
}

}  // namespace term
