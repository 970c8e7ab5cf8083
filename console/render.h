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

// The picture of frame number frame (which decides the blink phases), as 0xRRGGBB,
// row after row. Character blink: 16 frames shown, 16 hidden; cursor: 8 and 8.
void RenderFrame(const vga::Machine& m, const Font& f, std::int64_t frame, std::uint32_t* rgb);

// A stored screen of 4000 bytes as a freshly set mode shows it: default palette, no
// preset row scan, no cursor, blinking cells in their shown phase.
void RenderCells(const std::uint8_t* cells, const Font& f, std::uint32_t* rgb);

}  // namespace console
