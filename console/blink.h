// What changes the picture on its own while the machine stands still: a shown cursor and
// blinking cells. A front end that presents only the frames that change looks at these.
#pragma once
#include "console/vga.h"

namespace console {

// The cursor's scan lines are on (not switched off, start not below end).
inline bool CursorShown(const vga::Machine& m) {
  return (m.crtc[0x0A] & 0x20) == 0 && (m.crtc[0x0A] & 0x1F) <= (m.crtc[0x0B] & 0x1F);
}

// Any cell that blinks among the 26 rows a picture can show.
inline bool AnyBlinkingCell(const vga::Machine& m) {
  if (!m.blink_enabled) return false;
  for (int i = 1; i < vga::kRowBytes * (vga::kRows + 1); i += 2)
    if ((m.mem[i] & 0x80) != 0) return true;
  return false;
}

}  // namespace console
