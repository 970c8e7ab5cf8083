// The 80x25 picture the emulated display shows at a moment, in the form it goes to
// the terminal: glyph bytes and colours after reduction to the terminal's depth.
#pragma once
#include <array>
#include <cstdint>

#include "console/vga.h"
#include "term/colour.h"

namespace term {

struct Cell {
  std::uint8_t glyph = 0;  // screen byte; every blank is 20h, so is a block of one colour
  Emitted fg = 0;          // kAnyColour for blanks
  Emitted bg = 0;
  bool operator==(const Cell& o) const { return glyph == o.glyph && fg == o.fg && bg == o.bg; }
  bool operator!=(const Cell& o) const { return !(*this == o); }
};

enum class CursorShape { kUnderline, kBlock };

struct Cursor {
  bool visible = false;
  int x = 0, y = 0;  // picture cell, 0-based
  CursorShape shape = CursorShape::kUnderline;
  // 0xRRGGBB: the VGA draws the cursor in the foreground colour of the cell it is on.
  std::uint32_t colour = 0;
  bool operator==(const Cursor& o) const {
    return visible == o.visible &&
           (!visible || (x == o.x && y == o.y && shape == o.shape && colour == o.colour));
  }
  bool operator!=(const Cursor& o) const { return !(*this == o); }
};

struct Picture {
  std::array<Cell, vga::kCols * vga::kRows> cells;
  Cursor cursor;
  bool has_blink = false;  // some cell blinks: the picture changes with the blink phase
  // In the palette mode, the colour (0xRRGGBB) each of the terminal's sixteen slots is to show.
  std::array<std::uint32_t, 16> slots{};
  Cell& at(int x, int y) { return cells[y * vga::kCols + x]; }
  const Cell& at(int x, int y) const { return cells[y * vga::kCols + x]; }
};

// What m shows during frame: the preset row scan at row granularity (8 or more
// shows memory rows 2 to 26), colours through the attribute palette and the DAC.
void BuildPicture(const vga::Machine& m, ColourDepth depth, std::int64_t frame, Picture& out);

}  // namespace term
