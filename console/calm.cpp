#include "console/calm.h"

#include <cstring>

namespace console {

namespace {

constexpr int kPageBytes = vga::kRowBytes * vga::kRows;

bool g_waiting = false;
std::int64_t g_wait_start = 0;
bool g_answered = false;  // a key was taken since the last look that found none
bool g_held = false;      // some write is kept off the screen
// The page as the program wrote it while it waits.
std::uint8_t g_written[kPageBytes];

// Reduced motion is off again: the screen the program wrote comes back.
void Release(vga::Machine& m) {
  if (g_held) {
    std::memcpy(m.mem, g_written, kPageBytes);
    ++m.generation;
  }
  g_held = false;
  g_waiting = false;
}

}  // namespace

void CalmStart() {
  g_waiting = false;
  g_answered = false;
  g_held = false;
}

std::int64_t CalmSkip(FrontEnd& fe, std::int64_t t, bool retrace) {
  if (!fe.reduced_motion) return -1;
  const std::int64_t now = fe.Now();
  if (!retrace && t - now >= vga::kFrameNs) return -1;
  if (t > now) fe.machine.origin_ns -= t - now;
  return now;
}

void CalmLooked(FrontEnd& fe, bool got) {
  if (!fe.reduced_motion) {
    Release(fe.machine);
    return;
  }
  if (got) {
    g_answered = true;
    return;
  }
  g_answered = false;
  if (g_waiting) return;
  g_waiting = true;
  g_wait_start = fe.Now();
  std::memcpy(g_written, fe.machine.mem, kPageBytes);
}

void CalmNewScreen() {
  g_waiting = false;
  g_held = false;
}

bool CalmHolds(FrontEnd& fe, const std::uint8_t* bytes, int n, std::uint8_t attr) {
  vga::Machine& m = fe.machine;
  if (!fe.reduced_motion) {
    Release(m);
    return false;
  }
  if (!g_waiting) return false;
  // The cells the write reaches, the cursor moving as it will.
  bool moves = false, reaches = false;
  int x = m.cursor_x, y = m.cursor_y;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t c = bytes[i];
    bool down = c == 10;
    if (c == 7) continue;
    if (c == 8) {
      if (x > 0) --x;
    } else if (c == 13) {
      x = 0;
    } else if (c != 10) {
      reaches = true;
      if (m.mem[vga::kRowBytes * y + 2 * x] != c) moves = true;
      if (++x == vga::kCols) {
        x = 0;
        down = true;
      }
    }
    if (down && ++y == vga::kRows) {
      moves = true;  // the page scrolls
      y = vga::kRows - 1;
    }
  }
  if (!reaches) return false;
  bool hold = moves || !vga::TextShows(m, attr);
  if (!hold && !g_answered) hold = fe.Now() - g_wait_start >= kCalmBlinkNs;
  if (hold) g_held = true;
  return hold;
}

void CalmWrote(int offset, std::uint8_t ch, std::uint8_t attr) {
  if (!g_waiting || offset < 0 || offset + 1 >= kPageBytes) return;
  g_written[offset] = ch;
  g_written[offset + 1] = attr;
}

}  // namespace console
