#include "console/render.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "console/blink.h"

namespace console {

namespace {

// The cursor's lines are on in this frame's blink phase.
bool CursorLit(const vga::Machine& m, std::int64_t frame) {
  return vga::BlinkOn(frame, vga::kCursorBlinkFrames) && CursorShown(m);
}

// The scan lines of the picture that memory row r takes at preset row scan scroll.
Lines RowLines(int r, int scroll) {
  return {std::max(0, r * kCellHeight - scroll),
          std::min(kPictureHeight, (r + 1) * kCellHeight - scroll)};
}

bool RowBlinks(const std::uint8_t* row) {
  for (int i = 1; i < vga::kRowBytes; i += 2)
    if ((row[i] & 0x80) != 0) return true;
  return false;
}

}  // namespace

void RenderLines(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb,
                 int first, int last) {
  std::uint32_t colour[16];
  for (int c = 0; c < 16; ++c) colour[c] = vga::TextColourRgb(m, c);
  const bool blink_shown = vga::BlinkOn(frame, vga::kBlinkFrames);
  const bool cursor_shown = CursorLit(m, frame);
  const int cursor_top = m.crtc[0x0A] & 0x1F;
  const int cursor_bottom = m.crtc[0x0B] & 0x1F;
  const int scroll = vga::PresetRowScan(m);

  for (int y = std::max(first, 0); y < std::min(last, kPictureHeight); ++y) {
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

void RenderFrame(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb) {
  RenderLines(m, f, frame, rgb, 0, kPictureHeight);
}

Lines RenderChanges(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb,
                    Drawn& drawn) {
  Drawn now;
  now.valid = true;
  std::memcpy(now.cells, m.mem, sizeof now.cells);
  for (int c = 0; c < 16; ++c) now.colour[c] = vga::TextColourRgb(m, c);
  now.blink_enabled = m.blink_enabled;
  now.blink_shown = vga::BlinkOn(frame, vga::kBlinkFrames);
  now.scroll = vga::PresetRowScan(m);
  const bool cursor = CursorLit(m, frame);
  now.cursor_row = cursor ? m.cursor_y : -1;
  now.cursor_col = cursor ? m.cursor_x : 0;
  now.cursor_top = cursor ? m.crtc[0x0A] & 0x1F : 0;
  now.cursor_bottom = cursor ? m.crtc[0x0B] & 0x1F : 0;

  const bool all = !drawn.valid || std::memcmp(now.colour, drawn.colour, sizeof now.colour) != 0 ||
                   now.blink_enabled != drawn.blink_enabled || now.scroll != drawn.scroll;
  bool dirty[kPictureRows] = {};
  if (!all) {
    for (int r = 0; r < kPictureRows; ++r) {
      const std::uint8_t* row = now.cells + r * vga::kRowBytes;
      dirty[r] = std::memcmp(row, drawn.cells + r * vga::kRowBytes, vga::kRowBytes) != 0 ||
                 (now.blink_enabled && now.blink_shown != drawn.blink_shown && RowBlinks(row));
    }
    if (now.cursor_row != drawn.cursor_row || now.cursor_col != drawn.cursor_col ||
        now.cursor_top != drawn.cursor_top || now.cursor_bottom != drawn.cursor_bottom) {
      for (int r : {now.cursor_row, drawn.cursor_row})
        if (r >= 0 && r < kPictureRows) dirty[r] = true;
    }
  }
  drawn = now;
  if (all) {
    RenderFrame(m, f, frame, rgb);
    return {0, kPictureHeight};
  }
  Lines band{kPictureHeight, 0};
  for (int r = 0; r < kPictureRows; ++r) {
    if (!dirty[r]) continue;
    const Lines l = RowLines(r, now.scroll);
    if (l.empty()) continue;
    RenderLines(m, f, frame, rgb, l.first, l.last);
    band.first = std::min(band.first, l.first);
    band.last = std::max(band.last, l.last);
  }
  return band.empty() ? Lines{} : band;
}

void RenderCells(const std::uint8_t* cells, const Font& f, std::uint32_t* rgb) {
  auto m = std::make_unique<vga::Machine>();
  vga::Reset(*m, 0);
  std::memcpy(m->mem, cells, 4000);
  m->crtc[0x0A] = 0x20;
  RenderFrame(*m, f, 0, rgb);
}

}  // namespace console
