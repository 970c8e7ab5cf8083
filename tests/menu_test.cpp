// Menu selection, highlight and the title marquee.
#include "app/menu.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/globals.h"
#include "console/crt.h"
#include "support.h"

using console::Headless;
using tvxtest::At;
using tvxtest::RunPiece;

TEST(Moves, EveryReachableValueAndKey) {
  struct {
    // before is the starting value, the others are where each key leads from it. No move enters 6:
    // it lasts through left and right until up or down leads to 1.
    int before, left, right, up, down;
  } table[] = {
      {0, 0, 0, 1, 1}, {1, 2, 2, 0, 3}, {2, 1, 1, 3, 3}, {3, 3, 3, 1, 1}, {6, 6, 6, 1, 1},
  };
  for (const auto& row : table) {
    const std::pair<void (*)(), int> moves[] = {
        {left, row.left}, {right, row.right}, {up, row.up}, {down, row.down}};
    const char* names[] = {"left", "right", "up", "down"};
    for (int i = 0; i < 4; ++i) {
      curseur = static_cast<std::int8_t>(row.before);
      // Set to true first, so that a move without a rule has to clear it for the check below to
      // hold.
      passed = true;
      moves[i].first();
      EXPECT_EQ(curseur, moves[i].second) << names[i] << " from " << row.before;
      // passed tells whether a rule fired.
      bool fired = !(row.before % 3 == 0 && i < 2);
      EXPECT_EQ(passed, fired) << names[i] << " from " << row.before;
    }
  }
}

TEST(Moves, AnySequenceStaysOnTheKnownValues) {
  void (*moves[])() = {left, right, up, down};
  curseur = 6;
  // A fixed seed makes the walk the same in each run, so a failure can be repeated.
  unsigned seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Takes the choice from the upper bits: the lowest two bits of this generator repeat every
    // four steps and would play the moves in one fixed cycle.
    moves[(seed >> 16) % 4]();
    ASSERT_TRUE(curseur == 0 || curseur == 1 || curseur == 2 || curseur == 3 || curseur == 6);
    ASSERT_GE(curseur % 3, 0);
  }
}

TEST(Highlight, SelectedItemWhiteOnCyanOthersDarkGrey) {
  struct {
    int curseur;
    // Curseur values 0, 3 and 6 all light the first item; 1 and 2 light the items of those
    // numbers.
    int selected;  // 0 info, 1 coder, 2 board
  } cases[] = {{6, 0}, {0, 0}, {3, 0}, {1, 1}, {2, 2}};
  struct Item {
    // Columns and rows count from 1. The first item fills columns 32 to 48, so its brackets belong
    // at 31 and 49.
    int x, y, len;
  } items[] = {{32, 19, 17}, {36, 20, 5}, {44, 20, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.curseur);
    Headless fe;
    std::uint8_t attr_after = 0;
    RunPiece(fe, [&] {
      curseur = static_cast<std::int8_t>(c.curseur);
      display_curseur();
      attr_after = TextAttr;
    });
    // In 0x3F the high digit is the background, cyan, and the low one the text, white. 0x08 is
    // dark grey on black.
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < items[i].len; ++k)
        EXPECT_EQ(At(fe.machine, items[i].x + k, items[i].y).attr, i == c.selected ? 0x3F : 0x08)
            << "item " << i << " cell " << k;
    // The drawing colour must end as dark grey even when the last item drawn was the selected one.
    EXPECT_EQ(attr_after, 0x08);
    EXPECT_EQ(tvxtest::Text(fe.machine, 32, 19, 17), tvxtest::Bytes("WHaT'S TaLVoX ?¿?"_cp));
    EXPECT_EQ(tvxtest::Text(fe.machine, 36, 20, 5), "CoDeR");
    EXPECT_EQ(tvxtest::Text(fe.machine, 44, 20, 9), tvxtest::Bytes("D¡STRo.Hq"_cp));
    // The brackets around the items are never written.
    for (int x : {31, 49}) EXPECT_EQ(At(fe.machine, x, 19).ch, ' ');
    for (int x : {35, 41, 43, 53}) EXPECT_EQ(At(fe.machine, x, 20).ch, ' ');
  }
}

TEST(Highlight, DrawingTwiceChangesNothing) {
  Headless fe;
  std::vector<std::uint8_t> once, twice;
  RunPiece(fe, [&] {
    curseur = 2;
    display_curseur();
    // 4000 bytes are the whole text screen: 80 x 25 cells of a character and an attribute.
    once.assign(fe.machine.mem, fe.machine.mem + 4000);
    display_curseur();
    twice.assign(fe.machine.mem, fe.machine.mem + 4000);
  });
  EXPECT_EQ(once, twice);
}

TEST(Marquee, ColumnsOverACycle) {
  Headless fe;
  const Str255 title = "<aPPly GeNeRaToR>-<TaLVoX.kORp>"_cp;
  std::vector<int> starts;
  bool outside = false;
  RunPiece(fe, [&] {
    o = 0;
    p = 1;
    TextAttr = 0x08;
    for (int step = 0; step < 20; ++step) {
      zouzou(title);
      // The title stands in dark grey from column 14 + o.
      int x = 14;
      while (x <= 80 && At(fe.machine, x, 15).attr != 0x08) ++x;
      starts.push_back(x);
      // A Str255 keeps its length at index 0, so the text starts at index 1.
      for (int k = 0; k < 31; ++k) EXPECT_EQ(At(fe.machine, x + k, 15).ch, title[k + 1]);
      for (int cx = 1; cx <= 80; ++cx)
        if ((cx < 14 || cx > 49) && At(fe.machine, cx, 15).ch != ' ') outside = true;
    }
  });
  // Ten steps make a cycle. The 31 characters start at column 19 at the furthest and so end at 49,
  // the right limit checked above.
  std::vector<int> want = {15, 16, 17, 18, 19, 18, 17, 16, 15, 14,
                           15, 16, 17, 18, 19, 18, 17, 16, 15, 14};
  EXPECT_EQ(starts, want);
  EXPECT_FALSE(outside);
  // Two 35 ms waits a step.
  EXPECT_EQ(fe.Now(), 20 * 70'000'000LL);
}

TEST(Marquee, LeftBehindCellIsBlackOnBlack) {
  Headless fe;
  RunPiece(fe, [&] {
    o = 0;
    p = 1;
    TextAttr = 0x08;
    zouzou("<aPPly GeNeRaToR>-<TaLVoX.kORp>"_cp);
  });
  // The title now starts at column 15, yet its first character also remains at 14, hidden by its
  // attribute alone. Code that reads the screen as text has to look at the attribute too.
  EXPECT_EQ(At(fe.machine, 14, 15).ch, '<');
  EXPECT_EQ(At(fe.machine, 14, 15).attr, 0x00);
  EXPECT_EQ(At(fe.machine, 15, 15).attr, 0x08);
  EXPECT_EQ(o, 1);
  EXPECT_EQ(p, 1);
}
