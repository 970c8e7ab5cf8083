// The picture a VGA in colour text mode 3 puts on the monitor: 720x400 dots, cells
// 9x16, colours through the attribute palette and the DAC.
#pragma once
#include <cstdint>
#include <vector>

#include "console/font.h"
#include "console/vga.h"

namespace console {

constexpr int kPictureWidth = 720;
constexpr int kPictureHeight = 400;
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;
constexpr int kPictureColumns = vga::kCols;
// The preset row scan, up to 31 scan lines, brings memory rows 26 and 27 into the
// picture's bottom lines.
constexpr int kMaxPresetRowScan = 31;
constexpr int kPictureRows = (kPictureHeight - 1 + kMaxPresetRowScan) / kCellHeight + 1;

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

// What a picture was drawn from, and the picture as one text colour (0..15) a dot, so
// the next one redraws only what differs and a change of colours alone touches no glyph.
struct Drawn {
  bool valid = false;
  std::uint8_t cells[kPictureRows * vga::kRowBytes];
  std::uint32_t colour[16];  // the sixteen text colours as 0xRRGGBB
  bool blink_enabled;
  bool blink_shown;
  int scroll;
  // The cursor's cell and lines as drawn; row -1 when none was.
  int cursor_row, cursor_col, cursor_top, cursor_bottom;
  std::vector<std::uint8_t> dots;  // kPictureWidth a scan line
  // Bit c: the cell's dots on that scan line show text colour c; kPictureColumns a line.
  std::vector<std::uint16_t> cell_colours;
  std::uint16_t line_colours[kPictureHeight];  // the same for whole lines
  // Bit c: the line's dots of text colour c look different from the picture before
  // (all bits for a line drawn anew).
  std::uint16_t changed[kPictureHeight];
};

// Brings drawn's dots up to frame of m: the rows whose cells changed, the cursor's rows
// when it moved or blinked, the rows of blinking cells when the blink turned, every row
// when the blink mode or the preset row scan changed. Marks in drawn.changed what looks
// different now: the dots drawn anew and those of a colour that changed. Returns the
// band of lines marked (none when the picture is the same).
Lines DrawChanges(const vga::Machine& m, const Font& f, std::int64_t frame, Drawn& drawn);

// The same, and brings rgb, which holds the picture drawn says, up to date: at least the
// cells that show a colour marked changed on their line.
Lines RenderChanges(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb,
                    Drawn& drawn);

// A stored screen of 4000 bytes as a freshly set mode shows it: default palette, no
// preset row scan, no cursor, blinking cells in their shown phase.
void RenderCells(const std::uint8_t* cells, const Font& f, std::uint32_t* rgb);

}  // namespace console
