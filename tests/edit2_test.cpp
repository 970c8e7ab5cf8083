// The field editor: its keys as a table of cases, each typed into a fresh field.
#include "edit2/edit2.h"

#include <gtest/gtest.h>

#include <string>

#include "console/crt.h"
#include "support.h"

using console::Headless;
using tvxtest::At;

namespace {
// An extended key is a zero byte followed by its code. The length is given because a string built
// from the bare literal would stop at the zero.
const std::string kLeft("\0K", 2), kRight("\0M", 2), kHome("\0G", 2), kEnd("\0O", 2);
const std::string kIns("\0R", 2), kDel("\0S", 2), kUp("\0H", 2), kF1("\0;", 2);
const std::string kBS = "\b";

constexpr int kX = 10, kY = 5;  // the field's first cell
// Differs from the 0x07 of the untouched screen, so a cell drawn outside the field would show.
constexpr std::uint8_t kAttr = 0x1E;
constexpr std::uint8_t kFill = 250;

struct Edit {
  Str255 s;
  // -1 is no possible result, so a value that was never filled in fails the comparison.
  int cur_pos = -1;
  int row = -1;
  std::size_t keys_left = 0;
  vga::Machine screen;
};

// Runs one GetString at (kX, kY) with keys already waiting and gathers what it leaves behind. The
// keys must hold something that ends the edit, normally a final "\r". before is what the string
// holds when the call starts.
Edit Type(const std::string& keys, std::uint8_t max_len, std::uint8_t mask = 0,
          const Str255& before = Str255{}) {
  Headless fe(keys);
  Edit e;
  e.s = before;
  tvxtest::RunPiece(fe, [&] {
    GotoXY(kX, kY);
    TextAttr = kAttr;
    Edit2::GetString(max_len, e.s, kFill, mask);
    // Taken inside the run, straight after GetString returns: the offset of the cursor from the
    // field's first cell. It is 2 when the cursor stands behind "xy".
    e.cur_pos = WhereX() - kX;
    e.row = WhereY();
  });
  e.keys_left = fe.KeysLeft();
  // A copy, since fe and its screen are gone when this function returns.
  e.screen = fe.machine;
  return e;
}
}  // namespace

TEST(GetString, KeyTable) {
  // Each row gives the keys, the field's width, and the text and cursor offset expected at the
  // end. For "xyz", Left, Left, Ins, "q" the cursor goes from 3 to 1, q replaces y and the cursor
  // ends at 2, with "xqz".
  struct Case {
    const char* name;
    std::string keys;  // Enter is added at the end
    int max_len;
    Str255 text;
    int cur_pos;
  } cases[] = {
      {"enter at once", "", 23, ""_cp, 0},
      {"vowels become the house glyphs", "hello", 23, "hεllφ"_cp, 5},
      {"upper-case vowels too", "Audio", 23, "αud¡φ"_cp, 5},
      {"the other letters stay as typed", "EIOUuyY", 23, "ε¡φUuyY"_cp, 7},
      {"space, digits, punctuation, high bytes", " 1{~\x7f\x82\xfe", 23, " 1{~⌂é■"_cp, 7},
      {"escape, tab, other controls and 255 are ignored", "x\x1b\t\x01\x1f\xffy", 23, "xy"_cp, 2},
      {"a full field drops what follows", "abcd", 3, "αbc"_cp, 3},
      {"a vowel into a full field is dropped, not kept plain", "xya", 2, "xy"_cp, 2},
      {"a full field drops in overwrite mode too", "xyz" + kHome + kIns + "q", 3, "xyz"_cp, 0},
      {"width 0 takes nothing", "abc", 0, ""_cp, 0},
      {"backspace at the start does nothing", kBS + "xy" + kHome + kBS, 23, "xy"_cp, 0},
      {"delete behind the text does nothing", "xy" + kDel, 23, "xy"_cp, 2},
      {"right behind the text does nothing", "xy" + kRight + kRight, 23, "xy"_cp, 2},
      {"left at the start does nothing", "xy" + kHome + kLeft, 23, "xy"_cp, 0},
      {"backspace takes the character left of the cursor", "xyz" + kLeft + kLeft + kBS, 23, "yz"_cp,
       0},
      {"delete takes the character under the cursor", "xyz" + kLeft + kLeft + kDel, 23, "xz"_cp, 1},
      {"backspace frees a cell", "xyz" + kBS + kBS, 3, "x"_cp, 1},
      {"insert pushes the rest right", "xz" + kLeft + "y", 23, "xyz"_cp, 2},
      {"insert into the middle up to the width", "ac" + kHome + "b", 3, "bαc"_cp, 1},
      {"overwrite replaces under the cursor", "xyz" + kLeft + kLeft + kIns + "q", 23, "xqz"_cp, 2},
      {"overwrite behind the text appends", "xy" + kIns + "z", 23, "xyz"_cp, 3},
      {"ins twice is insert again", "xz" + kLeft + kIns + kIns + "y", 23, "xyz"_cp, 2},
      {"right moves within the text", "xyz" + kHome + kRight + "q", 23, "xqyz"_cp, 2},
      {"home then end stands behind the text", "xyz" + kHome + kEnd, 23, "xyz"_cp, 3},
      {"home and end on an empty text", kHome + kEnd, 23, ""_cp, 0},
      {"extended codes without a meaning are ignored", "x" + kUp + kF1, 23, "x"_cp, 1},
      {"an extended key with code 13 ends the edit", "ab" + std::string("\0\r", 2) + "c", 23,
       "αb"_cp, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case with an extended Enter ends before its last key and its own Enter.
    bool extended_enter = c.keys.find(std::string("\0\r", 2)) != std::string::npos;
    // The string starts as "old", so each case also shows that earlier content is dropped.
    Edit e = Type(c.keys + "\r", static_cast<std::uint8_t>(c.max_len), 0, "old"_cp);
    EXPECT_EQ(tvxtest::Bytes(e.s), tvxtest::Bytes(c.text));
    EXPECT_EQ(e.cur_pos, c.cur_pos);
    EXPECT_EQ(e.row, kY);
    // Two keys stay unread after the extended Enter: the "c" and the "\r" added here. In the other
    // cases that "\r" is the last key read.
    EXPECT_EQ(e.keys_left, extended_enter ? 2u : 0u);
    // The last redraw: the text, then fill to the width, all in the caller's colours.
    std::string shown = tvxtest::Bytes(c.text) + std::string(c.max_len - c.text.len, '\xfa');
    EXPECT_EQ(tvxtest::Text(e.screen, kX, kY, c.max_len), shown);
    for (int x = kX; x < kX + c.max_len; ++x) EXPECT_EQ(At(e.screen, x, kY).attr, kAttr) << x;
    // The cell right behind the field has to be as it was: blank and in the default colours.
    EXPECT_EQ(At(e.screen, kX + c.max_len, kY).ch, ' ');
    EXPECT_EQ(At(e.screen, kX + c.max_len, kY).attr, 0x07);
  }
}

TEST(GetString, MaskShowsStarsAndKeepsTheText) {
  // In the "edited" row, "pw" and Left put the cursor at 1, "o" goes in before the w, Backspace
  // takes it out again, Delete removes the w, and "x" gives "px" with the cursor at 2. The stars
  // have to follow each step, while the string keeps the real characters.
  struct Case {
    const char* name;
    std::string keys;
    Str255 text;
    std::string shown;
    int cur_pos;
  } cases[] = {
      {"typed", "secret", "sεcrεt"_cp, "******\xfa\xfa", 6},
      {"edited", "pw" + kLeft + "o" + kBS + kDel + "x", "px"_cp, "**\xfa\xfa\xfa\xfa\xfa\xfa", 2},
      {"full", "0123456789", "01234567"_cp, "********", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Edit e = Type(c.keys + "\r", 8, '*');
    EXPECT_EQ(tvxtest::Bytes(e.s), tvxtest::Bytes(c.text));
    EXPECT_EQ(tvxtest::Text(e.screen, kX, kY, 8), c.shown);
    EXPECT_EQ(e.cur_pos, c.cur_pos);
  }
}

TEST(GetString, EveryCallStartsEmptyInInsertMode) {
  // Both edits draw on one run of keys, and the first ends with overwrite still on. If that mode
  // carried over, the y of the second would replace the z and give "xy" in place of "xyz".
  Headless fe("xyz" + kLeft + kLeft + kIns + "q\r" + "xz" + kLeft + "y\r");
  Str255 first, second;
  tvxtest::RunPiece(fe, [&] {
    GotoXY(kX, kY);
    Edit2::GetString(10, first, kFill);
    GotoXY(kX, kY + 1);
    second = "leftover"_cp;
    Edit2::GetString(10, second, kFill);
  });
  EXPECT_EQ(tvxtest::Bytes(first), "xqz");
  EXPECT_EQ(tvxtest::Bytes(second), "xyz");
}

TEST(GetString, EmptyFieldShowsItsFillWithTheCursorOnTheFirstCell) {
  // Looked at while the editor waits for its first key.
  Headless fe;
  // Enter comes later instead of waiting in the queue from the start, so frames are drawn while
  // the field is still empty.
  fe.TypeAt(100, "\r");
  std::string shown;
  int cursor = -1;
  fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
    // Only the first frame is kept; from then on shown is no longer empty.
    if (shown.empty()) {
      // Five cells for a field of four: the blank at the end shows that the fill stops at the
      // width.
      shown = tvxtest::Text(m, kX, kY, 5);
      // The machine counts columns from 0 and GotoXY from 1, so a cursor_x of 9 is kX.
      cursor = m.cursor_x + 1;
    }
  };
  Str255 s;
  tvxtest::RunPiece(fe, [&] {
    GotoXY(kX, kY);
    Edit2::GetString(4, s, kFill);
  });
  EXPECT_EQ(shown, "\xfa\xfa\xfa\xfa ");
  EXPECT_EQ(cursor, kX);
}
