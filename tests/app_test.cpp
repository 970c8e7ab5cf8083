// The whole program from start-up to its end, with scripted keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/globals.h"
#include "app/tvx_app.h"
#include "screens/APPLY3.h"
#include "screens/APPLY5.h"
#include "screens/APPLY6.h"
#include "support.h"

using console::Headless;
using tvxtest::At;

namespace {
const std::string kDown("\0P", 2);
const std::string kUp("\0H", 2);
const std::string kLeft("\0K", 2);
const std::string kEsc = "\x1b";

bool RowsMatch(const vga::Machine& m, const std::uint8_t* image, int from_row, int to_row) {
  return std::memcmp(m.mem + 160 * (from_row - 1), image + 160 * (from_row - 1),
                     160 * (to_row - from_row + 1)) == 0;
}

// Runs the program; counts the frames on which rows 1-14 of an image were on the screen.
struct AppRun {
  Headless fe;
  int code = -1;
  int menu_frames = 0, info_frames = 0;
  explicit AppRun(const std::string& keys) : fe(keys) {
    fe.on_frame = [this](const vga::Machine& m, std::int64_t) {
      if (RowsMatch(m, IMAGEDATA3, 1, 14)) ++menu_frames;
      if (RowsMatch(m, IMAGEDATA6, 1, 14)) ++info_frames;
    };
    code = console::Run(fe, TVX_APP);
  }
};
}  // namespace

TEST(MenuLoop, EscapeEndsWithTheExitScreen) {
  AppRun r(kEsc);
  const auto& m = r.fe.machine;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.fe.report, "");
  // The exit image, the version and the two credit lines on it.
  EXPECT_TRUE(RowsMatch(m, IMAGEDATA8, 1, 7));
  EXPECT_EQ(tvxtest::Text(m, 59, 8, 12), tvxtest::Bytes("αPp-GεN v1.0"_cp));
  for (int x = 59; x <= 70; ++x) EXPECT_EQ(At(m, x, 8).attr, 0x08) << x;
  EXPECT_EQ(tvxtest::Text(m, 67, 22, 10), tvxtest::Bytes("KφDe/GfX  "_cp));
  EXPECT_EQ(tvxtest::Text(m, 66, 23, 8), tvxtest::Bytes("  By K~z"_cp));
  for (int x = 67; x <= 74; ++x) EXPECT_EQ(At(m, x, 22).attr, 0x08) << x;
  for (int x = 68; x <= 73; ++x) EXPECT_EQ(At(m, x, 23).attr, 0x08) << x;
  // The sweeps leave their bright cells on the blanks at the ends.
  EXPECT_EQ(At(m, 75, 22).attr, 0x07);
  EXPECT_EQ(At(m, 76, 22).attr, 0x0F);
  EXPECT_EQ(At(m, 66, 23).attr, 0x0F);
  EXPECT_EQ(At(m, 67, 23).attr, 0x07);
  // Cursor hidden at column 1, row 24; the palette back to what the fade found.
  EXPECT_EQ(m.crtc[0x0A] & 0x20, 0x20);
  EXPECT_EQ(m.cursor_x, 0);
  EXPECT_EQ(m.cursor_y, 23);
  std::uint8_t dac[256][3];
  vga::DefaultDac(dac);
  EXPECT_EQ(std::memcmp(dac, m.dac, sizeof dac), 0);
}

TEST(MenuLoop, PaceOfAnEscapeRightAway) {
  AppRun r(kEsc);
  // Four fades of 64 retraces, one 70 ms turn, 48 sweep waits of 2 ms.
  double ideal_ms = 4 * 64 * vga::kFrameNs / 1e6 + 70 + 96;
  EXPECT_NEAR(r.fe.NowMs(), ideal_ms, 4 * vga::kFrameNs / 1e6);
}

TEST(MenuLoop, KeyCases) {
  struct {
    const char* name;
    std::string keys;
    int curseur_after;
  } cases[] = {
      {"escape", kEsc, 6},
      {"extended key whose code is 27", std::string("\0\x1b", 2), 6},
      {"letters are ignored", "abcXYZ\r" + std::string("q") + kEsc, 6},
      {"down selects the coder item", kDown + kEsc, 1},
      {"down down comes back to information", kDown + kDown + kEsc, 3},
      {"left from information does nothing", kLeft + kEsc, 6},
      {"up down left", kUp + kDown + kLeft + kEsc, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun r(c.keys);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(curseur, c.curseur_after);
    EXPECT_EQ(r.fe.KeysLeft(), 0u);
  }
}

TEST(MenuLoop, DownHighlightsCoderOnTheScreen) {
  Headless fe(kDown + kEsc);
  bool seen = false;
  fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
    if (At(m, 36, 20).attr == 0x3F && At(m, 40, 20).attr == 0x3F && At(m, 32, 19).attr == 0x08)
      seen = true;
  };
  EXPECT_EQ(console::Run(fe, TVX_APP), 0);
  EXPECT_TRUE(seen);
}

TEST(MenuLoop, EscapeOnTheInformationPageReturnsToTheMenu) {
  AppRun r("\r" + kEsc + kEsc);
  EXPECT_EQ(r.code, 0);
  EXPECT_GT(r.info_frames, 0);
  EXPECT_EQ(r.fe.KeysLeft(), 0u);
  EXPECT_EQ(ch, 27);
}

TEST(MenuLoop, ArrowOnTheInformationPageLeavesItsCodeForTheMenu) {
  // The page takes the 0; the menu then reads "P" on its own and ignores it.
  AppRun r("\r" + kDown + kEsc);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(curseur, 6);
  EXPECT_GT(r.info_frames, 0);
}

TEST(MenuLoop, SameItemAndMarqueeCarryOnAfterAnItem) {
  // Two turns in all: had the page reset the marquee, it would stand at 1.
  AppRun r("\rx" + kEsc);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(curseur, 6);
  EXPECT_EQ(o, 2);
  EXPECT_EQ(p, 1);
}

TEST(MenuLoop, EnterDuringTheReturnFadeIsNotLost) {
  // The page ends at about 4 s on the "x"; the Enter lands while the menu fades back in,
  // so the next turn opens the page again.
  Headless fe("\rx");
  fe.TypeAt(5200, "\r");
  fe.TypeAt(12000, "y" + kEsc);
  int episodes = 0;
  bool on = false;
  fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
    bool now = RowsMatch(m, IMAGEDATA6, 1, 14);
    if (now && !on) ++episodes;
    on = now;
  };
  EXPECT_EQ(console::Run(fe, TVX_APP), 0);
  EXPECT_EQ(episodes, 2);
  EXPECT_EQ(fe.KeysLeft(), 0u);
}

TEST(MenuLoop, StateIsZeroAtEveryStart) {
  AppRun first(kDown + kEsc);
  EXPECT_EQ(curseur, 1);
  AppRun second(kEsc);
  EXPECT_EQ(curseur, 6);
}
