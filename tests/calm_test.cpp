// Reduced motion on the headless front end: the effects over at once, the title still, the
// prompt's blink stopping, and the same files and screens as without it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/tvx_app.h"
#include "console/mirror.h"
#include "screens/APPLY.h"
#include "screens/APPLY3.h"
#include "screens/APPLY4.h"
#include "screens/APPLY5.h"
#include "screens/APPLY6.h"
#include "support.h"

using console::Headless;

namespace {

const std::string kDown("\0P", 2), kRight("\0M", 2);
const std::string kEsc = "\x1b";
const std::string kTitle = "<aPPly GeNeRaToR>-<TaLVoX.kORp>";

bool FullBrightness(const vga::Machine& m) {
  std::uint8_t dac[256][3];
  vga::DefaultDac(dac);
  return std::memcmp(m.dac[1], dac[1], 255 * 3) == 0;
}

bool MenuOnScreen(const vga::Machine& m) { return std::memcmp(m.mem, IMAGEDATA3, 160 * 14) == 0; }

// The shown text of row y (1-based), as the mirror reads it.
std::string Row(const vga::Machine& m, int y) {
  const std::string rows = console::MirrorRows(m);
  std::size_t at = 0;
  for (int k = 1; k < y; ++k) at = rows.find('\n', at) + 1;
  return rows.substr(at, rows.find('\n', at) - at);
}

// The stored screen most of the page's cells come from; "" when none.
std::string ScreenOf(const vga::Machine& m) {
  static const std::map<std::string, const std::uint8_t*> kScreens = {{"menu", IMAGEDATA3},
                                                                      {"coder", IMAGEDATA},
                                                                      {"coder closing", IMAGEDATA4},
                                                                      {"exit", IMAGEDATA8},
                                                                      {"information", IMAGEDATA6}};
  for (const auto& [name, image] : kScreens) {
    int same = 0;
    for (int i = 0; i < 4000; i += 2) same += m.mem[i] == image[i] && m.mem[i + 1] == image[i + 1];
    if (same > 1400) return name;
  }
  return "";
}

}  // namespace

TEST(Calm, MenuAtFullBrightnessOnTheFirstFrame) {
  const struct {
    bool reduced;
    double first_ms_at_least, first_ms_at_most;
  } kCases[] = {{true, 0, 15}, {false, 1500, 2000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reduced ? "reduced motion" : "full motion");
    Headless fe;
    fe.reduced_motion = c.reduced;
    fe.TypeAt(2500, kEsc);
    double bright_ms = -1;
    fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
      if (bright_ms < 0 && MenuOnScreen(m) && FullBrightness(m)) bright_ms = fe.NowMs();
    };
    EXPECT_EQ(console::Run(fe, TVX_APP), 0);
    EXPECT_GE(bright_ms, c.first_ms_at_least);
    EXPECT_LE(bright_ms, c.first_ms_at_most);
  }
}

class CalmRun : public tvxtest::InTempDir {};

// A coder application, then the information page, typed on demand: the same file, the
// same screens in the same order.
TEST_F(CalmRun, SameFileAndScreensAsWithMotion) {
  const std::string keys = kDown + "\r" +
                           "bob\rbob\rAnn Lee\rTLX, ABC\rcoder\r12\r31\r75\r+1 555 0100\r\r"
                           "12 Main St\r c/o Lee \rx@y.z\rOslo / NO\r7\r" +
                           "Y" + "Night Owl BBS Southside\r2\r555-0199\r555-0198\rsecret\r" +
                           "5\r" + kRight + "  pascal\rN" + "k" + kDown + "\r" + "k" + kEsc;
  std::map<bool, std::vector<std::string>> screens;
  std::map<bool, std::string> files;
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
    Headless fe(keys);
    fe.reduced_motion = reduced;
    std::vector<std::string>& seen = screens[reduced];
    const auto note = [&](const vga::Machine& m) {
      const std::string s = ScreenOf(m);
      if (!s.empty() && (seen.empty() || seen.back() != s)) seen.push_back(s);
    };
    fe.on_wait = note;
    fe.on_look = note;
    ASSERT_EQ(console::Run(fe, TVX_APP), 0);
    note(fe.machine);
    files[reduced] = tvxtest::Slurp("bφb-cod.tvx");
    std::filesystem::remove("bφb-cod.tvx");
  }
  EXPECT_EQ(screens[false], (std::vector<std::string>{"menu", "coder", "coder closing", "menu",
                                                      "information", "menu", "exit"}));
  EXPECT_EQ(screens[true], screens[false]);
  EXPECT_FALSE(files[false].empty());
  EXPECT_EQ(files[true], files[false]);
}

// Row 15 of the menu over six seconds, a Down pressed after the first five: the title
// drawn once and standing, the highlight still answering the key.
TEST(Calm, TitleStandsStillAndTheMenuStillAnswers) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
    Headless fe;
    fe.reduced_motion = reduced;
    fe.TypeAt(6000, kDown);
    fe.TypeAt(8000, kEsc);
    std::vector<std::string> titles;
    bool coder_lit = false;
    fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
      if (fe.NowMs() < 2000 || fe.NowMs() > 7900) return;
      const std::string row = Row(m, 15);
      if (titles.empty() || titles.back() != row) titles.push_back(row);
      coder_lit = coder_lit || tvxtest::At(m, 36, 20).attr == 0x3F;
    };
    ASSERT_EQ(console::Run(fe, TVX_APP), 0);
    EXPECT_TRUE(coder_lit);
    ASSERT_FALSE(titles.empty());
    if (reduced) {
      EXPECT_EQ(titles.size(), 1u);
      EXPECT_NE(titles[0].find(kTitle), std::string::npos) << titles[0];
    } else {
      EXPECT_GT(titles.size(), 20u);
    }
  }
}

// The continue prompt of the information page changes colour for 5 s, then stands.
TEST(Calm, PromptStopsBlinkingAfterFiveSeconds) {
  Headless fe("\r");
  fe.reduced_motion = true;
  fe.TypeAt(12000, "k");
  fe.TypeAt(12500, kEsc);
  std::map<int, std::vector<std::uint8_t>> colours;  // by whole second
  fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
    if (m.mem[0] != IMAGEDATA6[0] || ScreenOf(m) != "information") return;
    auto& seen = colours[static_cast<int>(fe.NowMs() / 1000)];
    const std::uint8_t attr = tvxtest::At(m, 27, 25).attr;
    if (seen.empty() || seen.back() != attr) seen.push_back(attr);
  };
  ASSERT_EQ(console::Run(fe, TVX_APP), 0);
  EXPECT_GE(colours[1].size(), 4u);
  EXPECT_GE(colours[4].size(), 4u);
  for (int s = 6; s < 12; ++s) EXPECT_EQ(colours[s].size(), 1u) << "second " << s;
  EXPECT_EQ(colours[11], colours[6]);
  // The page was left by the key after all.
  EXPECT_EQ(ScreenOf(fe.machine), "exit");
}

// Turned off while the menu waits, the title moves on from where the program has it,
// with no copy of it left behind.
TEST(Calm, TurnedOffTheTitleMovesOnCleanly) {
  Headless fe;
  fe.reduced_motion = true;
  fe.TypeAt(4000, kEsc);
  std::vector<std::string> rows;
  fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
    if (fe.NowMs() > 1000) fe.reduced_motion = false;
    if (fe.NowMs() > 1100 && fe.NowMs() < 3900) rows.push_back(Row(m, 15));
  };
  ASSERT_EQ(console::Run(fe, TVX_APP), 0);
  ASSERT_FALSE(rows.empty());
  // The menu's row without the title, as the picture has it.
  vga::Machine menu;
  vga::Reset(menu, 0);
  std::memcpy(menu.mem, IMAGEDATA3, 4000);
  const std::string bare = Row(menu, 15);
  std::size_t moves = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string r = rows[i];
    const std::size_t at = r.find(kTitle);
    ASSERT_NE(at, std::string::npos) << r;
    r.replace(at, kTitle.size(), std::string(kTitle.size(), ' '));
    EXPECT_EQ(r, bare);
    moves += i > 0 && rows[i] != rows[i - 1];
  }
  EXPECT_GT(moves, 20u);
}
