#include "console/crt.h"
#include "effects/effects.h"

namespace {
// One character of a sweep: cursor to the cell, colour, the character, the wait.
void put(int x, int y, int colour, std::uint8_t c) {
  GotoXY(x, y);
  TextColor(colour);
  Write(c);
  Delay(2);
}
}  // namespace

void flash(std::int8_t x, std::int8_t y, Str255 s) {
  int n = Length(s);
  for (int i = 1; i <= n; ++i) {
    put(x + i - 1, y, 15, s[i]);
    if (i > 1) put(x + i - 2, y, 7, s[i - 1]);
    if (i > 2) put(x + i - 3, y, 8, s[i - 2]);
  }
}

void flashrev(std::int8_t x, std::int8_t y, Str255 s) {
  int n = Length(s);
  for (int i = n; i >= 1; --i) {
    put(x + i - 1, y, 15, s[i]);
    if (i < n) put(x + i, y, 7, s[i + 1]);
    if (i < n - 1) put(x + i + 1, y, 8, s[i + 2]);
  }
}
