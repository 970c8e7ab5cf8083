// The menu: selection, highlight and the title marquee.
#pragma once
#include "console/str255.h"

void left();
void right();
void up();
void down();
// { Draw the three items, the selected one highlighted }
void display_curseur();
// { One step of the title marquee }
void zouzou(Str255 s);
