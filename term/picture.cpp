#include "term/picture.h"

#include "term/glyphs.h"

namespace term {

void BuildPicture(const vga::Machine& m, ColourDepth depth, std::int64_t frame, Picture& out) {
  std::array<Emitted, 16> colour;
  for (int i = 0; i < 16; ++i) {
    if (depth == ColourDepth::kPalette) {
      colour[i] = static_cast<Emitted>(PaletteSlot(i));
      out.slots[static_cast<std::size_t>(PaletteSlot(i))] = vga::TextColourRgb(m, i);
    } else {
      colour[i] = Reduce(depth, vga::TextColourRgb(m, i));
    }
  }

  const int shift = vga::PresetRowScan(m) >= 8 ? 1 : 0;
  const bool blink_shown = vga::BlinkOn(frame, vga::kBlinkFrames);
  out.has_blink = false;
  for (int y = 0; y < vga::kRows; ++y) {
    const std::uint8_t* row = m.mem + vga::kRowBytes * (y + shift);
    for (int x = 0; x < vga::kCols; ++x) {
      std::uint8_t ch = row[2 * x];
      std::uint8_t a = row[2 * x + 1];
      Cell& c = out.at(x, y);
      c.bg = colour[m.blink_enabled ? (a >> 4) & 7 : a >> 4];
      bool hidden = false;
      if (m.blink_enabled && (a & 0x80) != 0 && !IsBlank(ch)) {
        out.has_blink = true;
        hidden = !blink_shown;
      }
      if (hidden || IsBlank(ch)) {
        c.glyph = 0x20;
        c.fg = kAnyColour;
      } else {
        c.glyph = ch;
        c.fg = colour[a & 15];
        // A block whose ink is the whole cell, or whose two halves are one colour, goes
        // as a space in that colour: fonts whose block glyphs fall short of the cell
        // would show a line of background around it.
        const bool half = ch == 0xDC || ch == 0xDD || ch == 0xDE || ch == 0xDF;
        if (ch == 0xDB || (half && c.fg == c.bg)) {
          c.glyph = 0x20;
          c.bg = c.fg;
          c.fg = kAnyColour;
        }
      }
    }
  }

  // The CRTC cursor: start line bit 5 switches it off, and a start below the end or
  // below the last line of the cell draws nothing.
  Cursor& k = out.cursor;
  int start = m.crtc[0x0A] & 0x1F, end = m.crtc[0x0B] & 0x1F, last = m.crtc[0x09] & 0x1F;
  int y = m.cursor_y - shift;
  k.visible = (m.crtc[0x0A] & 0x20) == 0 && start <= end && start <= last && y >= 0 &&
              y < vga::kRows && m.cursor_x >= 0 && m.cursor_x < vga::kCols;
  k.x = m.cursor_x;
  k.y = y;
  k.colour =
      k.visible ? vga::TextColourRgb(m, m.mem[vga::kRowBytes * m.cursor_y + 2 * k.x + 1] & 15) : 0;
  int lines = (end < last ? end : last) - start + 1;
  k.shape = 2 * lines >= last + 1 ? CursorShape::kBlock : CursorShape::kUnderline;
}

}  // namespace term
