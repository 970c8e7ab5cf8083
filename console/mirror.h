// The screen as text, for those who have it read to them: the rows in Unicode, and the
// one thing the program waits on: the question asked with what its field holds, the
// menu item chosen, or the line written last (a prompt). Read from the screen memory and
// the cursor, with the cells the program wrote last, never from the program's variables.
#pragma once
#include <string>

#include "console/vga.h"

namespace console {

// A run begins; a new screen: what was written before is gone.
void MirrorStart();
void MirrorNewScreen();
// A cell written at the 0-based column x of row y, in attr.
void MirrorWrote(const vga::Machine& m, int x, int y, std::uint8_t attr);

// The 25 rows in UTF-8, one a line: what cannot be seen (text in its own background)
// blank, the blanks at the end of a row left out.
std::string MirrorRows(const vga::Machine& m);
// What the program waits on, as one line: with the cursor shown on the run of cells
// written last, the label before it (or after a one-cell box) and what it holds; else
// the run written last that stands on a background of its own (a highlighted item),
// else the run written last. Empty when nothing was written on this screen.
std::string MirrorFocus(const vga::Machine& m);

}  // namespace console
