#include "console/render.h"

#include <cstring>
#include <memory>

namespace console {

void RenderFrame(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb) {
  std::uint32_t colour[16];
  for (int c = 0; c < 16; ++c) colour[c] = vga::TextColourRgb(m, c);
  const bool blink_shown = vga::BlinkOn(frame, vga::kBlinkFrames);
  const bool cursor_shown = vga::BlinkOn(frame, vga::kCursorBlinkFrames) && !(m.crtc[0x0A] & 0x20);
  const int cursor_top = m.crtc[0x0A] & 0x1F;
  const int cursor_bottom = m.crtc[0x0B] & 0x1F;
  const int scroll = vga::PresetRowScan(m);

  for (int y = 0; y < kPictureHeight; ++y) {
    // The preset row scan starts the picture that many scan lines into row 1, so the
    // bottom lines come from the memory rows behind the visible 25.
    const int line = y + scroll;
    const int row = line / kCellHeight;
    const int scan = line % kCellHeight;
    const std::uint8_t* cells = m.mem + row * vga::kRowBytes;
    std::uint32_t* out = rgb + static_cast<std::size_t>(y) * kPictureWidth;
    for (int col = 0; col < vga::kCols; ++col) {
      const std::uint8_t ch = cells[col * 2];
      const std::uint8_t attr = cells[col * 2 + 1];
      int fg = attr & 0x0F;
      int bg = attr >> 4;
      if (m.blink_enabled) {
        bg &= 7;
        if ((attr & 0x80) && !blink_shown) fg = bg;
      }
      unsigned bits = f.glyph[ch][scan];
      // The ninth dot repeats the eighth only for the line-drawing bytes.
      bits = (bits << 1) | ((ch >= 0xC0 && ch <= 0xDF) ? (bits & 1) : 0);
      if (cursor_shown && row == m.cursor_y && col == m.cursor_x && scan >= cursor_top &&
          scan <= cursor_bottom)
        bits = 0x1FF;
      for (int x = 0; x < kCellWidth; ++x)
        out[col * kCellWidth + x] = colour[(bits >> (8 - x)) & 1 ? fg : bg];
    }
  }
}

void RenderCells(const std::uint8_t* cells, const Font& f, std::uint32_t* rgb) {
  auto m = std::make_unique<vga::Machine>();
  vga::Reset(*m, 0);
  std::memcpy(m->mem, cells, 4000);
  m->crtc[0x0A] = 0x20;
  RenderFrame(*m, f, 0, rgb);
}

}  // namespace console
