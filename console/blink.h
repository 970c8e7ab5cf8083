// What changes the picture on its own while the machine stands still: a shown cursor and
// blinking cells. A front end that presents only the frames that change looks at these.
#pragma once
#include <cstdint>

#include "console/render.h"
#include "console/vga.h"

namespace console {

// The cursor's scan lines are on (not switched off, start not below end).
inline bool CursorShown(const vga::Machine& m) {
  return (m.crtc[0x0A] & 0x20) == 0 && (m.crtc[0x0A] & 0x1F) <= (m.crtc[0x0B] & 0x1F);
}

// Any cell that blinks among the rows a picture can show.
inline bool AnyBlinkingCell(const vga::Machine& m) {
  if (!m.blink_enabled) return false;
  for (int i = 1; i < vga::kRowBytes * kPictureRows; i += 2)
    if ((m.mem[i] & 0x80) != 0) return true;
  return false;
}

// What can change a shown picture on its own, as of the last look at the machine, and the
// phases that picture was drawn in.
struct BlinkState {
  bool cursor_on = false;
  bool blink_cells = false;
  bool cursor_phase = false;
  bool blink_phase = false;

  // The picture of frame has just been shown, its cursor and its cells blinking or not.
  void Shown(bool cursor, bool cells, std::int64_t frame) {
    cursor_on = cursor;
    blink_cells = cells;
    cursor_phase = vga::BlinkOn(frame, vga::kCursorBlinkFrames);
    blink_phase = vga::BlinkOn(frame, vga::kBlinkFrames);
  }
  // Frame's picture differs from the shown one by a cursor or character blink turn.
  bool Turned(std::int64_t frame) const {
    return (cursor_on && vga::BlinkOn(frame, vga::kCursorBlinkFrames) != cursor_phase) ||
           (blink_cells && vga::BlinkOn(frame, vga::kBlinkFrames) != blink_phase);
  }
  // The first frame after frame where a blink turns; -1 when nothing blinks.
  std::int64_t NextTurn(std::int64_t frame) const {
    std::int64_t next = -1;
    if (cursor_on) next = vga::NextBlinkTurn(frame, vga::kCursorBlinkFrames);
    if (blink_cells) {
      const std::int64_t b = vga::NextBlinkTurn(frame, vga::kBlinkFrames);
      if (next < 0 || b < next) next = b;
    }
    return next;
  }
};

}  // namespace console
