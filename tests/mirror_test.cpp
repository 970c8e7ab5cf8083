// The screen as text: its rows, and what the program waits on where its keys run out.
#include "console/mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/tvx_app.h"
#include "support.h"

using console::Headless;

namespace {

// An extended key is a zero byte and then its scan code as a character. The length 2 is needed:
// without it the string would end at the zero and be empty.
const std::string kDown("\0P", 2), kRight("\0M", 2), kLeft("\0K", 2);
// Down leads from the menu's first item to the coder, and right from there to the board. These
// strings are built from the ones above, so they must stay below them.
const std::string kToCoder = kDown + "\r", kToBoard = kDown + kRight + "\r";
// One answer per \r, in the order the form asks. The cases below cut this text by length: the
// first 34 characters end after the month, 12, and the first 74 after the second address line.
// Changing an answer's length moves those cuts.
const std::string kPersonal =
    "bob\rbob\rAnn Lee\rTLX, ABC\rcoder\r12\r31\r75\r+1 555 0100\r\r"
    "12 Main St\r c/o Lee \rx@y.z\rOslo / NO\r7\r";
// Its first 35 characters end after the first phone number, which a case below relies on.
const std::string kBoard = "Night Owl BBS Southside\r2\r555-0199\r555-0198\r";

struct Waiting {
  std::string rows, focus;
};

// The program run on keys until it waits for one more.
Waiting RunUntilItWaits(const std::string& keys) {
  // Declared outside the try, so the screen can still be read once the exception has ended the
  // run. Running out of keys is the expected end; a normal return is a failure.
  Headless fe(keys);
  try {
    console::Run(fe, TVX_APP);
    ADD_FAILURE() << "the run ended";
  } catch (const console::ScriptRanOut&) {
  }
  return {console::MirrorRows(fe.machine), console::MirrorFocus(fe.machine)};
}

}  // namespace

TEST(Mirror, WhatTheProgramWaitsOn) {
  const struct {
    const char* what;
    std::string keys;
    // The label of the field or item, then what has been typed as the screen draws it: bob reads
    // bφb, and a password reads as stars.
    const char* focus;
  } kCases[] = {
      {"menu at start", "", "WHaT'S TaLVoX ?¿?"},
      {"menu, coder", kDown, "CoDeR"},
      {"menu, board", kDown + kRight, "D¡STRo.Hq"},
      {"menu, back to the coder", kDown + kRight + kLeft, "CoDeR"},
      {"information page", "\r", "«SMαSh αNy Kεy 2 CφNT¡Nuε»"},
      {"handle, empty", kToCoder, "WHαT'z THy αL¡αS ?¿?"},
      {"handle, typed", kToCoder + "bob", "WHαT'z THy αL¡αS ?¿? bφb"},
      {"handle, cursor moved back", kToCoder + "bob" + std::string("\0G", 2),
       "WHαT'z THy αL¡αS ?¿? bφb"},
      {"short handle, second on its row", kToCoder + "bob\rbo", "SHφRt αL¡αS ?¿? bφ"},
      {"day of birth, between dashes", kToCoder + kPersonal.substr(0, 34) + "3",
       "B¡RtHDαTε mm/dd/yy 3"},
      {"third address line, labelled above", kToCoder + kPersonal.substr(0, 74) + "Oslo",
       "{SNα¡L/ε-Mα¡L/F¡Dφ} φslφ"},
      {"sysop box", kToCoder + kPersonal, "αRε THφu SysOp ?¿?"},
      {"sysop box, a refused key", kToCoder + kPersonal + "x", "αRε THφu SysOp ?¿?"},
      {"second number, labelled above", kToCoder + kPersonal + "Y" + kBoard.substr(0, 35) + "55",
       "NuMBα(z) ?¿? 55"},
      {"new-user password, as the screen shows it", kToCoder + kPersonal + "Y" + kBoard + "abc",
       "NuP ?¿? ***"},
      {"tick box named after it", kToCoder + kPersonal + "n5\r ", "TP"},
      {"board's hq box", kToBoard + kPersonal + " ", "d¡STRφ"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case runs the program from its start, so none depends on what another typed.
    EXPECT_EQ(RunUntilItWaits(c.keys).focus, c.focus);
  }
}

TEST(Mirror, RowsAreTheScreensText) {
  const Waiting menu = RunUntilItWaits("");
  // 25 rows; the items; the title once, its black-on-black trail left out.
  EXPECT_EQ(std::count(menu.rows.begin(), menu.rows.end(), '\n'), 25);
  for (const char* item : {"[WHaT'S TaLVoX ?¿?]", "[CoDeR] [D¡STRo.Hq]"})
    EXPECT_NE(menu.rows.find(item), std::string::npos) << item;
  const std::string title = "<aPPly GeNeRaToR>-<TaLVoX.kORp>";
  const std::size_t at = menu.rows.find(title);
  ASSERT_NE(at, std::string::npos);
  // Looks for the title's first four characters again after the first match; a hidden leftover
  // copied into the text would show up here.
  EXPECT_EQ(menu.rows.find(title.substr(0, 4), at + 1), std::string::npos);
  EXPECT_EQ(menu.rows.find("  \n"), std::string::npos);  // no blanks at a row's end

  // The handle is being typed while the real name field below is already drawn empty. Unfilled
  // cells read as middle dots.
  const Waiting form = RunUntilItWaits(kToCoder + "Ann");
  EXPECT_NE(form.rows.find("RεαL NαMε ?¿?        [·······················]"), std::string::npos);
  EXPECT_NE(form.rows.find("WHαT'z THy αL¡αS ?¿? [αnn····················]"), std::string::npos);
}
