// The screen as text, for those who have it read to them: the rows in Unicode, the texts
// of each row, and the one thing the program waits on: the field the cursor is in with
// its label and what it holds, the menu item chosen, or the line written last (a prompt).
// Read from the screen memory and the cursor, with the cells the program wrote last, never
// from the program's variables.
#pragma once
#include <string>
#include <vector>

#include "console/vga.h"

namespace console {

// A run begins; a new screen: what was written before is gone.
void MirrorStart();
void MirrorNewScreen();
// The screen's rows moved up by rows (the page roll): what was written before is gone,
// the screen is the same.
void MirrorScrolled(int rows);
// A cell written at the 0-based column x of row y, in attr.
void MirrorWrote(const vga::Machine& m, int x, int y, std::uint8_t attr);

// Changes with every new screen of a run; and the rows the screen has moved up in all.
int MirrorScreens();
int MirrorScrolledRows();

// The 25 rows in UTF-8, one a line: what cannot be seen (text in its own background)
// blank, the blanks at the end of a row left out.
std::string MirrorRows(const vga::Machine& m);
// The texts of the screen in reading order, in UTF-8: each row's runs of cells between
// the frame's lines and blocks (B0h to DFh) and gaps of two blanks or more.
std::vector<std::string> MirrorTexts(const vga::Machine& m);
// The shown cells of row y from column first to last, in UTF-8.
std::string MirrorCells(const vga::Machine& m, int y, int first, int last);

// What the program waits on.
struct Focus {
  // The cursor stands in the run of cells written last, or just after it: a field or a
  // box the program is typed into. Otherwise the run is the one written last on a
  // background of its own (a highlighted item), else the one written last.
  bool field = false;
  // A field's label: the words before it up to its opening bracket, from the last field's
  // close on, or on the row above for a line that goes on one; for a box of one cell the
  // word after it where there is one. A run's text.
  std::string label;
  // Which of the fields its label names: the field after dashes in one bracket
  // ([··-··-··]), or the line below the label's.
  int part = 0;
  std::string held;                    // what the field shows, the dots of its empty cells left out
  bool box = false;                    // a field of one cell
  int row = -1, first = 0, last = -1;  // where it is
};
Focus MirrorFocus(const vga::Machine& m);

}  // namespace console
