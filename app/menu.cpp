/*
 * Keeps the menu selection in curseur, whose remainder by 3 picks the item, and draws the items
 * and the moving title. The move functions only change curseur; display_curseur must follow to
 * show it.
 */
#include "app/menu.h"

#include "app/globals.h"
#include "console/crt.h"

namespace {
constexpr Str255 info_text = "WHaT'S TaLVoX ?¿?"_cp;
constexpr Str255 coder_text = "CoDeR"_cp;
constexpr Str255 board_text = "D¡STRo.Hq"_cp;

int item() { return curseur % 3; }

void write_at(int x, int y, const Str255& s) {
  GotoXY(x, y);
  Write(s);
}
}  // namespace

void left() {
  // passed lets one rule fire per key; without it, 1 would become 2 and then 1 again. Item 0
  // matches no rule and stays.
  passed = false;
  if (item() == 1) {
    curseur = 2;
    passed = true;
  }
  if (!passed && item() == 2) {
    curseur = 1;
    passed = true;
  }
}

// Right has the same rules as Left: both swap coder and board.
void right() { left(); }

void up() {
  passed = false;
  if (item() == 1) {
    curseur = 0;
    passed = true;
  }
  if (!passed && item() == 0) {
    curseur = 1;
    passed = true;
  }
  if (!passed && item() == 2) {
    // 3 is item 0 again, since 3 % 3 = 0.
    curseur = 3;
    passed = true;
  }
}

void down() {
  passed = false;
  if (item() == 0) {
    curseur = 1;
    passed = true;
  }
  if (!passed && item() == 1) {
    curseur = 3;
    passed = true;
  }
  if (!passed && item() == 2) {
    curseur = 3;
    passed = true;
  }
}

void display_curseur() {
  TextColor(15);
  TextBackground(3);
  if (item() == 0) {
    write_at(32, 19, info_text);
    TextColor(8);
    // Each branch ends on background 0, which zouzou relies on to erase in black.
    TextBackground(0);
    write_at(44, 20, board_text);
    write_at(36, 20, coder_text);
  }
  if (item() == 1) {
    write_at(36, 20, coder_text);
    TextColor(8);
    TextBackground(0);
    write_at(32, 19, info_text);
    write_at(44, 20, board_text);
  }
  if (item() == 2) {
    write_at(44, 20, board_text);
    TextColor(8);
    TextBackground(0);
    write_at(32, 19, info_text);
    write_at(36, 20, coder_text);
  }
}

void zouzou(Str255 s) {
  Delay(35);
  TextColor(0);
  write_at(14 + o, 15, s);
  // A 31-character title turns back at o = 5, as 31 + 14 + 5 = 50.
  if (Length(s) + 14 + o == 50) p = static_cast<std::int8_t>(-p);
  if (o == 0) p = 1;
  o = static_cast<std::int8_t>(o + p);
  TextColor(8);
  write_at(14 + o, 15, s);
  Delay(35);
}
