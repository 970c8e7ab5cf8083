/*
 * Fades from the menu to the information page, then runs the continue prompt.
 */
#include "app/globals.h"
#include "app/items.h"
#include "effects/effects.h"
#include "graphics/graphics.h"
#include "screens/screens.h"

void WhatIs() {
  GRAPHICS::FadeOut();
  display_whatis();
  GRAPHICS::FadeIn();
  std::int16_t t = 40;
  ContinuePrompt(t);
}
