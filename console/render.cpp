/*
 * Draws the text screen of a vga::Machine as 720x400 pixels, either from nothing or by difference
 * from the picture before. LookAt gathers what a frame needs beyond the cells, DotLine turns a
 * scan line into colour numbers 0 to 15, and Paint maps those to RGB. The difference path keeps
 * dots, cells, colours and look in the caller's Drawn, so DrawChanges redraws just the touched
 * rows and RenderChanges repaints just the cells that show a marked colour.
 */
#include "console/render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "console/blink.h"

namespace console {

namespace {

constexpr int kPictureDots = kPictureWidth * kPictureHeight;

// What a picture of a frame shows besides the cells: the blink phase and the cursor.
struct Look {
  bool blink_enabled, blink_shown;
  int scroll;
  // The cursor's cell and lines when it is lit in this frame; row -1 when not.
  int cursor_row, cursor_col, cursor_top, cursor_bottom;
};

// Folds the cursor's blink phase and visibility into its row: while it is dark the cursor fields
// take fixed values, so two dark looks compare equal wherever the cursor stands.
Look LookAt(const vga::Machine& m, std::int64_t frame) {
  Look l;
  l.blink_enabled = m.blink_enabled;
  l.blink_shown = vga::BlinkOn(frame, vga::kBlinkFrames);
  l.scroll = vga::PresetRowScan(m);
  const bool cursor = vga::BlinkOn(frame, vga::kCursorBlinkFrames) && CursorShown(m);
  l.cursor_row = cursor ? m.cursor_y : -1;
  l.cursor_col = cursor ? m.cursor_x : 0;
  l.cursor_top = cursor ? m.crtc[0x0A] & 0x1F : 0;
  l.cursor_bottom = cursor ? m.crtc[0x0B] & 0x1F : 0;
  return l;
}

// Eight glyph dots at once: byte k of entry b is FFh where b has its dot k (bit 7 - k).
const std::array<std::uint64_t, 256> kSpread = [] {
  std::array<std::uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    std::uint8_t bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = (b & (0x80 >> k)) != 0 ? 0xFF : 0;
    // Entry 81h has FFh in bytes 0 and 7. Copying through memory keeps dot k at byte k whatever
    // the machine's byte order.
    std::memcpy(&t[static_cast<std::size_t>(b)], bytes, 8);
  }
  return t;
}();

// Scan line y of the picture as one text colour a dot, and the colours of each cell
// on it; returns the colours the line shows.
std::uint16_t DotLine(const vga::Machine& m, const Font& f, const Look& look, int y,
                      std::uint8_t* out, std::uint16_t* cell_colours) {
  // The preset row scan starts the picture that many scan lines into row 1, so the
  // bottom lines come from the memory rows behind the visible 25.
  const int line = y + look.scroll;
  const int row = line / kCellHeight;
  const int scan = line % kCellHeight;
  const std::uint8_t* cells = m.mem + row * vga::kRowBytes;
  const bool cursor_line =
      row == look.cursor_row && scan >= look.cursor_top && scan <= look.cursor_bottom;
  std::uint16_t shown = 0;
  for (int col = 0; col < kPictureColumns; ++col, out += kCellWidth) {
    const std::uint8_t ch = cells[col * 2];
    const std::uint8_t attr = cells[col * 2 + 1];
    int fg = attr & 0x0F;
    int bg = attr >> 4;
    // With blinking on, bit 7 of the attribute means blink and no longer a bright background: 9Eh
    // is colour 14 on 1 and, in the hidden phase, 1 on 1. With blinking off it is 14 on 9.
    if (look.blink_enabled) {
      bg &= 7;
      if ((attr & 0x80) && !look.blink_shown) fg = bg;
    }
    unsigned bits = f.glyph[ch][scan];
    // The ninth dot repeats the eighth only for the line-drawing bytes.
    bool ninth = ch >= 0xC0 && ch <= 0xDF && (bits & 1) != 0;
    if (cursor_line && col == look.cursor_col) {
      bits = 0xFF;
      ninth = true;
    }
    const std::uint64_t mask = kSpread[bits];
    // The multiplication copies a colour number into all eight bytes (4 gives 04h in each); the
    // mask then takes fg where a dot is lit and bg elsewhere.
    const std::uint64_t dots = (mask & (0x0101010101010101u * static_cast<unsigned>(fg))) |
                               (~mask & (0x0101010101010101u * static_cast<unsigned>(bg)));
    std::memcpy(out, &dots, 8);
    out[8] = static_cast<std::uint8_t>(ninth ? fg : bg);
    unsigned colours = 0;
    // A colour is marked only if a dot has it: a blank cell marks bg alone, one with all nine dots
    // lit fg alone. A change to a colour not on show then costs no repaint.
    if (bits != 0 || ninth) colours |= 1u << fg;
    if (bits != 0xFF || !ninth) colours |= 1u << bg;
    cell_colours[col] = static_cast<std::uint16_t>(colours);
    shown = static_cast<std::uint16_t>(shown | colours);
  }
  return shown;
}

void Colours(const vga::Machine& m, std::uint32_t* colour) {
  for (int c = 0; c < 16; ++c) colour[c] = vga::TextColourRgb(m, c);
}

void Paint(const std::uint8_t* dots, const std::uint32_t* colour, std::size_t n,
           std::uint32_t* rgb) {
  for (std::size_t i = 0; i < n; ++i) rgb[i] = colour[dots[i]];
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
  Colours(m, colour);
  const Look look = LookAt(m, frame);
  std::uint8_t dots[kPictureWidth];
  std::uint16_t cell_colours[kPictureColumns];
  for (int y = std::max(first, 0); y < std::min(last, kPictureHeight); ++y) {
    DotLine(m, f, look, y, dots, cell_colours);
    Paint(dots, colour, kPictureWidth, rgb + static_cast<std::size_t>(y) * kPictureWidth);
  }
}

void RenderFrame(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb) {
  RenderLines(m, f, frame, rgb, 0, kPictureHeight);
}

Lines DrawChanges(const vga::Machine& m, const Font& f, std::int64_t frame, Drawn& drawn) {
  const Look now = LookAt(m, frame);
  std::uint32_t colour[16];
  Colours(m, colour);
  const bool fresh = !drawn.valid || drawn.dots.size() != static_cast<std::size_t>(kPictureDots);
  // A new blink mode or scroll can alter rows whose cells stayed the same, which comparing cells
  // would miss.
  const bool all = fresh || now.blink_enabled != drawn.blink_enabled || now.scroll != drawn.scroll;
  // Bit c means colour c has a new RGB value. A kept line showing colours 1 and 7 (82h) is marked
  // when 1 changed (02h) but not when only 4 did (10h).
  unsigned recoloured = 0;
  for (int c = 0; c < 16; ++c)
    if (fresh || colour[c] != drawn.colour[c]) recoloured |= 1u << c;
  bool dirty[kPictureRows] = {};
  if (!all) {
    for (int r = 0; r < kPictureRows; ++r) {
      const std::uint8_t* row = m.mem + r * vga::kRowBytes;
      dirty[r] = std::memcmp(row, drawn.cells + r * vga::kRowBytes, vga::kRowBytes) != 0 ||
                 (now.blink_enabled && now.blink_shown != drawn.blink_shown && RowBlinks(row));
    }
    if (now.cursor_row != drawn.cursor_row || now.cursor_col != drawn.cursor_col ||
        now.cursor_top != drawn.cursor_top || now.cursor_bottom != drawn.cursor_bottom) {
      // The row the cursor left is redrawn to remove it, the row it reached to show it; -1 stands
      // for no cursor and is skipped.
      for (int r : {now.cursor_row, drawn.cursor_row})
        if (r >= 0 && r < kPictureRows) dirty[r] = true;
    }
  }
  if (fresh) {
    drawn.dots.assign(kPictureDots, 0);
    drawn.cell_colours.assign(static_cast<std::size_t>(kPictureHeight) * kPictureColumns, 0);
  }
  // The comparisons above needed the old state, so it is replaced only now, ahead of the drawing
  // that makes it true.
  drawn.valid = true;
  std::memcpy(drawn.cells, m.mem, sizeof drawn.cells);
  std::memcpy(drawn.colour, colour, sizeof colour);
  drawn.blink_enabled = now.blink_enabled;
  drawn.blink_shown = now.blink_shown;
  drawn.scroll = now.scroll;
  drawn.cursor_row = now.cursor_row;
  drawn.cursor_col = now.cursor_col;
  drawn.cursor_top = now.cursor_top;
  drawn.cursor_bottom = now.cursor_bottom;

  for (int y = 0; y < kPictureHeight; ++y) {
    const int row = (y + now.scroll) / kCellHeight;
    if (all || (row < kPictureRows && dirty[row])) {
      drawn.line_colours[y] =
          DotLine(m, f, now, y, drawn.dots.data() + static_cast<std::size_t>(y) * kPictureWidth,
                  drawn.cell_colours.data() + static_cast<std::size_t>(y) * kPictureColumns);
      drawn.changed[y] = 0xFFFF;
    } else {
      // Dots that stay show a new colour only where they have that colour.
      drawn.changed[y] = static_cast<std::uint16_t>(drawn.line_colours[y] & recoloured);
    }
  }
  Lines band{kPictureHeight, 0};
  for (int y = 0; y < kPictureHeight; ++y) {
    if (drawn.changed[y] == 0) continue;
    band.first = std::min(band.first, y);
    band.last = y + 1;
  }
  return band.empty() ? Lines{} : band;
}

// rgb must follow every step of drawn: the marks tell only what differs from the picture just
// before, and the next DrawChanges on the same drawn overwrites them. A first call marks all
// lines, so rgb may then hold anything.
Lines RenderChanges(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb,
                    Drawn& drawn) {
  const Lines band = DrawChanges(m, f, frame, drawn);
  for (int y = band.first; y < band.last; ++y) {
    const unsigned changed = drawn.changed[y];
    const std::size_t from = static_cast<std::size_t>(y) * kPictureWidth;
    const std::uint16_t* cells =
        drawn.cell_colours.data() + static_cast<std::size_t>(y) * kPictureColumns;
    for (int col = 0; col < kPictureColumns; ++col)
      if ((cells[col] & changed) != 0)
        Paint(drawn.dots.data() + from + col * kCellWidth, drawn.colour, kCellWidth,
              rgb + from + col * kCellWidth);
  }
  return band;
}

void RenderCells(const std::uint8_t* cells, const Font& f, std::uint32_t* rgb) {
  auto m = std::make_unique<vga::Machine>();
  vga::Reset(*m, 0);
  std::memcpy(m->mem, cells, 4000);
  // Bit 5 of the cursor start register turns the cursor off.
  m->crtc[0x0A] = 0x20;
  RenderFrame(*m, f, 0, rgb);
}

}  // namespace console
