/*
 * Drops typed-ahead keys, then redraws the prompt in six colours, checking for a key only after
 * each full cycle.
 */
#include "app/globals.h"
#include "console/crt.h"
#include "effects/effects.h"

void ContinuePrompt(std::int16_t t) {
  static constexpr int cycle[6] = {8, 3, 11, 15, 11, 3};
  flushkb();
  do {
    for (int colour : cycle) {
      GotoXY(27, 25);
      TextColor(colour);
      Write("«SMαSh αNy Kεy 2 CφNT¡Nuε»"_cp);
      Delay(t);
    }
  } while (!KeyPressed());
  ch = ReadKey();
}
