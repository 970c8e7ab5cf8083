// The screen as text: its rows, and what the program waits on where its keys run out.
#include "console/mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/tvx_app.h"
#include "support.h"

using console::Headless;

namespace {

// Feeds scripted keys to the program without a terminal, stops it where it asks for one key too
// many, and compares the screen and input focus at that moment with what a user would see. One
// test walks a table of key scripts and checks the focus; the other checks the text of whole rows.
// The scripts are built from shared answers cut at byte offsets. Arrow keys are two bytes starting
// with zero, so their length is given: a plain C string would end at once.
const std::string kDown("\0P", 2), kRight("\0M", 2), kLeft("\0K", 2);
const std::string kToCoder = kDown + "\r", kToBoard = kDown + kRight + "\r";
// The table cuts this string by byte count: 31 ends after "coder\r", 34 after the month, 37 after
// the day, 64 after the first address line and 74 after the second. Changing the length of an
// answer moves the cuts behind it, so those numbers must change too.
const std::string kPersonal =
    "bob\rbob\rAnn Lee\rTLX, ABC\rcoder\r12\r31\r75\r+1 555 0100\r\r"
    "12 Main St\r c/o Lee \rx@y.z\rOslo / NO\r7\r";
// Cutting this at 35 keeps the name, the 2 and the first number, each with its Enter, so the next
// key goes into the second number.
const std::string kBoard = "Night Owl BBS Southside\r2\r555-0199\r555-0198\r";

struct Waiting {
  std::string rows;
  console::Focus focus;
};

// The program run on keys until it waits for one more.
Waiting RunUntilItWaits(const std::string& keys) {
  // Declared outside the try block so that its machine, with the screen as it stood, outlives the
  // exception.
  Headless fe(keys);
  try {
    console::Run(fe, TVX_APP);
    ADD_FAILURE() << "the run ended";
  } catch (const console::ScriptRanOut&) {
  }
  // Both views are taken from the same stopped machine, so rows and focus describe one moment.
  return {console::MirrorRows(fe.machine), console::MirrorFocus(fe.machine)};
}

}  // namespace

TEST(Mirror, WhatTheProgramWaitsOn) {
  const struct {
    const char* what;
    std::string keys;
    bool field;
    const char* label;
    // Counts from 0 among the inputs sharing one label: in the birth date, month is 0, day 1 and
    // year 2.
    int part;
    // The text as the screen shows it, not as typed: bob appears as bφb, and abc in the password
    // as ***.
    const char* held;
  } kCases[] = {
      {"menu at start", "", false, "WHaT'S TaLVoX ?¿?", 0, ""},
      {"menu, coder", kDown, false, "CoDeR", 0, ""},
      {"menu, board", kDown + kRight, false, "D¡STRo.Hq", 0, ""},
      {"menu, back to the coder", kDown + kRight + kLeft, false, "CoDeR", 0, ""},
      {"information page", "\r", false, "«SMαSh αNy Kεy 2 CφNT¡Nuε»", 0, ""},
      {"handle, empty", kToCoder, true, "WHαT'z THy αL¡αS ?¿?", 0, ""},
      {"handle, typed", kToCoder + "bob", true, "WHαT'z THy αL¡αS ?¿?", 0, "bφb"},
      {"handle, cursor moved back", kToCoder + "bob" + std::string("\0G", 2), true,
       "WHαT'z THy αL¡αS ?¿?", 0, "bφb"},
      {"typed blanks kept", kToCoder + " b ", true, "WHαT'z THy αL¡αS ?¿?", 0, " b "},
      {"short handle, second on its row", kToCoder + "bob\rbo", true, "SHφRt αL¡αS ?¿?", 0, "bφ"},
      {"month of birth", kToCoder + kPersonal.substr(0, 31) + "1", true, "B¡RtHDαTε mm/dd/yy", 0,
       "1"},
      {"day of birth, after a dash", kToCoder + kPersonal.substr(0, 34) + "3", true,
       "B¡RtHDαTε mm/dd/yy", 1, "3"},
      {"year of birth, after two", kToCoder + kPersonal.substr(0, 37) + "7", true,
       "B¡RtHDαTε mm/dd/yy", 2, "7"},
      {"second address line", kToCoder + kPersonal.substr(0, 64) + "c/o", true,
       "{SNα¡L/ε-Mα¡L/F¡Dφ}", 0, "c/φ"},
      {"third address line, labelled above", kToCoder + kPersonal.substr(0, 74) + "Oslo", true,
       "{SNα¡L/ε-Mα¡L/F¡Dφ}", 1, "φslφ"},
      {"sysop box", kToCoder + kPersonal, true, "αRε THφu SysOp ?¿?", 0, ""},
      {"sysop box, a refused key", kToCoder + kPersonal + "x", true, "αRε THφu SysOp ?¿?", 0, ""},
      {"second number, labelled above", kToCoder + kPersonal + "Y" + kBoard.substr(0, 35) + "55",
       true, "NuMBα(z) ?¿?", 1, "55"},
      {"new-user password, as the screen shows it", kToCoder + kPersonal + "Y" + kBoard + "abc",
       true, "NuP ?¿?", 0, "***"},
      {"tick box named after it", kToCoder + kPersonal + "n5\r ", true, "TP", 0, ""},
      {"board's hq box", kToBoard + kPersonal + " ", true, "d¡STRφ", 0, ""},
  };
  // Each case starts the program afresh, so its keys must lead all the way from the first menu.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const console::Focus f = RunUntilItWaits(c.keys).focus;
    EXPECT_EQ(f.field, c.field);
    EXPECT_EQ(f.label, c.label);
    EXPECT_EQ(f.part, c.part);
    EXPECT_EQ(f.held, c.held);
    // A box is a field exactly one cell wide, so first and last coincide. A wider field or a menu
    // item must not report one.
    EXPECT_EQ(f.box, c.field && f.last == f.first);
  }
}

TEST(Mirror, RowsAreTheScreensText) {
  const Waiting menu = RunUntilItWaits("");
  // 25 rows; the items; the title once, its black-on-black trail left out.
  EXPECT_EQ(std::count(menu.rows.begin(), menu.rows.end(), '\n'), 25);
  // The second string holds two items, so it also pins their order and the single blank between
  // them.
  for (const char* item : {"[WHaT'S TaLVoX ?¿?]", "[CoDeR] [D¡STRo.Hq]"})
    EXPECT_NE(menu.rows.find(item), std::string::npos) << item;
  const std::string title = "<aPPly GeNeRaToR>-<TaLVoX.kORp>";
  const std::size_t at = menu.rows.find(title);
  // Stops here if the title is missing, because at + 1 would then wrap to 0 and the next search
  // would cover the whole screen.
  ASSERT_NE(at, std::string::npos);
  // The first four characters are enough to catch a second copy, even one cut short.
  EXPECT_EQ(menu.rows.find(title.substr(0, 4), at + 1), std::string::npos);
  EXPECT_EQ(menu.rows.find("  \n"), std::string::npos);  // no blanks at a row's end

  // Typing into the handle alone shows that the typed letters take the place of dots, while the
  // name field, not yet reached, is already drawn empty.
  const Waiting form = RunUntilItWaits(kToCoder + "Ann");
  EXPECT_NE(form.rows.find("RεαL NαMε ?¿?        [·······················]"), std::string::npos);
  EXPECT_NE(form.rows.find("WHαT'z THy αL¡αS ?¿? [αnn····················]"), std::string::npos);
}
