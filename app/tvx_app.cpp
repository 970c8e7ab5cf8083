/*
 * Runs the whole session: state is zeroed, the menu loops over marquee steps and keys until
 * Escape, then the exit screen is shown.
 */
#include "app/tvx_app.h"

#include "app/globals.h"
#include "app/items.h"
#include "app/menu.h"
#include "console/crt.h"
#include "effects/effects.h"
#include "graphics/graphics.h"
#include "screens/screens.h"

using namespace GRAPHICS;

namespace {
// Every program-wide variable is zero when the program starts, also on a second run
// in the same process.
void ZeroProgramState() {
  ch = 0;
  curseur = 0;
  passed = false;
  o = 0;
  p = 0;
  GRAPHICS::ZeroState();
  ZeroForms();
}
}  // namespace

void TVX_APP() {
  ZeroProgramState();
  HideCursor();
  flushkb();
  FadeOut();
  display_1st();
  FadeIn();
  // 6 % 3 = 0, so the information item starts selected.
  curseur = 6;
  o = 0;
  p = 1;
  display_curseur();

  do {
    zouzou("<aPPly GeNeRaToR>-<TaLVoX.kORp>"_cp);
    if (KeyPressed()) {
      ch = UpCase(ReadKey());
      switch (ch) {
        case 13:
          if (curseur % 3 == 0) WhatIs();
          if (curseur % 3 == 1) coder();
          if (curseur % 3 == 2) hq();
          HideCursor();
          FadeOut();
          display_1st();
          FadeIn();
          // The coder form can leave an Escape in ch, which would end the loop.
          ch = 0;
          break;
        case 0:
          // A first byte of 0 announces an extended key; the second byte tells which arrow it is.
          ch = ReadKey();
          if (ch == 75) left();
          if (ch == 77) right();
          if (ch == 72) up();
          if (ch == 80) down();
          break;
        default:
          break;
      }
      // Also needed after an item has run, because display_1st has redrawn the screen.
      display_curseur();
    }
  } while (ch != 27);

  FadeOut();
  display_end();
  GotoXY(59, 8);
  Write("αPp-GεN v1.0"_cp);
  FadeIn();
  flash(67, 22, "KφDe/GfX  "_cp);
  flashrev(66, 23, "  By K~z"_cp);
  GotoXY(1, 24);
  Halt(0);
}
