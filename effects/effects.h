// Display and keyboard services the pages share: sweeps, the row scroll, the cursor,
// the keyboard flush and the continue prompt.
#pragma once
#include <cstdint>

#include "console/str255.h"

// { Sweep s in from left to right, first character at column x of row y }
void flash(std::int8_t x, std::int8_t y, Str255 s);
// { Sweep s in from right to left }
void flashrev(std::int8_t x, std::int8_t y, Str255 s);

// { Return as a vertical retrace ends }
void vretrace();
// { Set the preset row scan }
void VFine(std::uint8_t y);
// { Roll the whole screen up one text row, a scan line a frame }
void ScreenDown();
// { Text cursor on, start line 5, end line 6 }
void ShowCursor();
// { Text cursor off }
void HideCursor();
// { Drop keys typed ahead }
void flushkb();

// { Blink the continue prompt until a key is pressed; its first byte goes to ch }
void ContinuePrompt(std::int16_t t);
