// The picture a VGA in colour text mode 3 puts on the monitor: 720x400 dots, cells
// 9x16, colours through the attribute palette and the DAC.
#pragma once
#include <cstdint>

#include "console/font.h"
#include "console/vga.h"

namespace console {

constexpr int kPictureWidth = 720;
constexpr int kPictureHeight = 400;
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;
// The preset row scan brings a 26th memory row into the picture's bottom lines.
constexpr int kPictureRows = vga::kRows + 1;

// The picture of frame number frame (which decides the blink phases), as 0xRRGGBB,
// row after row. Character blink: 16 frames shown, 16 hidden; cursor: 8 and 8.
void RenderFrame(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb);

// The same for scan lines first to last - 1 only; rgb is still the whole picture.
void RenderLines(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb,
                 int first, int last);

// A band of the picture's scan lines, first to last - 1.
struct Lines {
  int first = 0, last = 0;
  bool empty() const { return first >= last; }
};

// What a picture was drawn from, so the next one redraws only what differs.
struct Drawn {
  bool valid = false;
  std::uint8_t cells[kPictureRows * vga::kRowBytes];
  std::uint32_t colour[16];
  bool blink_enabled;
  bool blink_shown;
  int scroll;
  // The cursor's cell and lines as drawn; row -1 when none was.
  int cursor_row, cursor_col, cursor_top, cursor_bottom;
};

// Brings rgb, which holds the picture drawn as drawn says (in font f), up to frame of
// m: the rows whose cells changed, the cursor's rows when it moved or blinked, the rows
// of blinking cells when the blink turned, every row when a colour, the blink mode or
// the preset row scan changed. Returns the lines it redrew (none when the picture is
// the same) and leaves drawn describing the new picture.
Lines RenderChanges(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb,
                    Drawn& drawn);

// A stored screen of 4000 bytes as a freshly set mode shows it: default palette, no
// preset row scan, no cursor, blinking cells in their shown phase.
void RenderCells(const std::uint8_t* cells, const Font& f, std::uint32_t* rgb);

}  // namespace console
