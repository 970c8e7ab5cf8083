// Sweeps, fades, the row scroll, the cursor and the continue prompt, on the headless machine.
#include "effects/effects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "app/globals.h"
#include "console/crt.h"
#include "graphics/graphics.h"
#include "support.h"

using console::Headless;
using tvxtest::At;
using tvxtest::RunPiece;

namespace {

// Every sweep write is followed by a 2 ms wait, so each wait shows exactly one new write.
struct WriteLog {
  std::vector<std::tuple<int, int, char>> writes;  // column, colour, character
  std::uint8_t last[4000];
  explicit WriteLog(Headless& fe, int row) {
    std::memcpy(last, fe.machine.mem, 4000);
    fe.on_wait = [this, row](const vga::Machine& m) {
      for (int x = 1; x <= 80; ++x) {
        int off = 160 * (row - 1) + 2 * (x - 1);
        if (std::memcmp(m.mem + off, last + off, 2) != 0 || pending_same(m, off)) {
          writes.emplace_back(x, m.mem[off + 1] & 15, static_cast<char>(m.mem[off]));
        }
      }
      std::memcpy(last, m.mem, 4000);
    };
  }
  // A rewrite in the same colour is invisible in memory; the sweeps never do one.
  static bool pending_same(const vga::Machine&, int) { return false; }
};

using W = std::tuple<int, int, char>;

}  // namespace

TEST(Sweeps, WorkedExampleInTheOrderOfTheWrites) {
  {
    Headless fe;
    WriteLog log(fe, 5);
    RunPiece(fe, [] { flash(10, 5, "PQRS"_cp); });
    std::vector<W> want = {{10, 15, 'P'}, {11, 15, 'Q'}, {10, 7, 'P'}, {12, 15, 'R'}, {11, 7, 'Q'},
                           {10, 8, 'P'},  {13, 15, 'S'}, {12, 7, 'R'}, {11, 8, 'Q'}};
    EXPECT_EQ(log.writes, want);
  }
  {
    Headless fe;
    WriteLog log(fe, 5);
    RunPiece(fe, [] { flashrev(10, 5, "PQRS"_cp); });
    std::vector<W> want = {{13, 15, 'S'}, {12, 15, 'R'}, {13, 7, 'S'}, {11, 15, 'Q'}, {12, 7, 'R'},
                           {13, 8, 'S'},  {10, 15, 'P'}, {11, 7, 'Q'}, {12, 8, 'R'}};
    EXPECT_EQ(log.writes, want);
  }
}

TEST(Sweeps, EndColoursCursorAndWaits) {
  struct {
    bool rev;
    const char* text;
    const char* colours;  // final colour of each character, hex digits
    int cursor_x;
    int attr_fg;
  } cases[] = {
      {false, "a", "f", 11, 15},
      {true, "a", "f", 11, 15},
      {false, "ab", "7f", 11, 7},
      {true, "ab", "f7", 12, 7},
      {false, "abc", "87f", 11, 8},
      {true, "abc", "f78", 13, 8},
      {false, "abcdefg", "888887f", 15, 8},
      {true, "abcdefg", "f788888", 13, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rev ? "flashrev " : "flash ") + c.text);
    Headless fe;
    int x = 0;
    int n = static_cast<int>(std::strlen(c.text));
    RunPiece(fe, [&] {
      TextBackground(1);
      if (c.rev)
        flashrev(10, 7, Bytes(c.text));
      else
        flash(10, 7, Bytes(c.text));
      x = WhereX();
    });
    for (int i = 0; i < n; ++i) {
      int want = c.colours[i] >= 'a' ? c.colours[i] - 'a' + 10 : c.colours[i] - '0';
      EXPECT_EQ(At(fe.machine, 10 + i, 7).attr, 0x10 | want) << "character " << i + 1;
      EXPECT_EQ(At(fe.machine, 10 + i, 7).ch, c.text[i]);
    }
    EXPECT_EQ(x, c.cursor_x);
    EXPECT_EQ(TextAttr, 0x10 | c.attr_fg);
    // 3n - 3 writes, each with a 2 ms wait; one character makes one.
    int waits = n == 1 ? 1 : 3 * n - 3;
    EXPECT_EQ(fe.Now(), waits * 2'000'000LL);
  }
}

TEST(Sweeps, EmptyTextDoesNothing) {
  Headless fe;
  int x = 0;
  RunPiece(fe, [&] {
    GotoXY(3, 3);
    TextAttr = 0x1E;
    flash(10, 7, Str255{});
    flashrev(10, 7, Str255{});
    x = WhereX();
  });
  EXPECT_EQ(x, 3);
  EXPECT_EQ(TextAttr, 0x1E);
  EXPECT_EQ(fe.Now(), 0);
}

namespace {
void SetEntry(int e, int r, int g, int b) {
  GRAPHICS::SetColor(static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(r),
                     static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
}
}  // namespace

TEST(Fades, OutIsBlackAndInRestoresExactly) {
  Headless fe;
  std::uint8_t before[256][3], after_out[256][3];
  RunPiece(fe, [&] {
    GRAPHICS::ZeroState();
    for (int e = 0; e < 256; ++e) SetEntry(e, (e * 7) % 64, (e * 13) % 64, (e * 29) % 64);
    std::memcpy(before, fe.machine.dac, sizeof before);
    GRAPHICS::FadeOut();
    std::memcpy(after_out, fe.machine.dac, sizeof after_out);
    GRAPHICS::FadeIn();
  });
  EXPECT_EQ(std::memcmp(after_out[0], before[0], 3), 0) << "entry 0 is never touched";
  for (int e = 1; e < 256; ++e) {
    EXPECT_EQ(after_out[e][0] | after_out[e][1] | after_out[e][2], 0) << e;
    EXPECT_EQ(std::memcmp(fe.machine.dac[e], before[e], 3), 0) << e;
  }
}

TEST(Fades, OneStepPerFrameWithTheComponentsApart) {
  Headless fe;
  std::vector<std::array<int, 3>> seen;  // entry 9 at every frame start
  fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
    seen.push_back({m.dac[9][0], m.dac[9][1], m.dac[9][2]});
  };
  std::int64_t out_ns = 0, in_ns = 0;
  RunPiece(fe, [&] {
    GRAPHICS::ZeroState();
    SetEntry(9, 63, 32, 0);
    std::int64_t t0 = fe.Now();
    GRAPHICS::FadeOut();
    out_ns = fe.Now() - t0;
    t0 = fe.Now();
    GRAPHICS::FadeIn();
    in_ns = fe.Now() - t0;
  });
  // A frame follows each step's writes, so the k-th distinct state is the one after
  // step k; the 64th step of each fade changes nothing.
  std::vector<std::array<int, 3>> steps;
  for (const auto& s : seen)
    if (steps.empty() || steps.back() != s) steps.push_back(s);
  ASSERT_EQ(steps.size(), 63u + 63u);
  EXPECT_EQ(steps[0], (std::array<int, 3>{62, 31, 0}));
  EXPECT_EQ(steps[31], (std::array<int, 3>{31, 0, 0}));
  EXPECT_EQ(steps[62], (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(steps[63 + 31], (std::array<int, 3>{32, 32, 0}));
  EXPECT_EQ(steps.back(), (std::array<int, 3>{63, 32, 0}));
  // 64 retraces each: the first may come at once, the other 63 a frame apart.
  EXPECT_GT(out_ns, 63 * vga::kFrameNs - vga::kFrameNs / 10);
  EXPECT_LE(out_ns, 64 * vga::kFrameNs);
  EXPECT_GE(in_ns, 64 * vga::kFrameNs - vga::kFrameNs / 10);
  EXPECT_LE(in_ns, 64 * vga::kFrameNs);
}

TEST(Fades, EachIsSixtyFourRetracesWhereverItStarts) {
  // A fade is 64 steps, each begun by a retrace of its own: exactly 64 retraces begin
  // while it runs, from any moment of a frame. Each step is seen on the frame after its
  // retrace: 63 of them change the palette, the last one finds nothing left to change.
  const std::int64_t kRetrace = vga::kRetraceStartNs;
  const struct {
    const char* name;
    std::int64_t at;  // into the frame
  } starts[] = {{"at a frame start", 0},
                {"mid-frame", vga::kFrameNs / 2},
                {"just before a retrace", kRetrace - 1},
                {"as a retrace begins", kRetrace},
                {"inside a retrace", kRetrace + vga::kLineNs},
                {"just before the next frame", vga::kFrameNs - 1}};
  for (const auto& start : starts) {
    for (bool out : {true, false}) {
      SCOPED_TRACE(std::string(start.name) + (out ? ", FadeOut" : ", FadeIn"));
      Headless fe;
      std::int64_t t0 = 0, t1 = 0;
      std::vector<std::vector<std::uint8_t>> seen;  // the palette at each frame of the fade
      fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
        if (t0 > 0 && t1 == 0) seen.emplace_back(m.dac[1], m.dac[1] + 255 * 3);
      };
      RunPiece(fe, [&] {
        GRAPHICS::ZeroState();
        for (int e = 1; e < 256; ++e) SetEntry(e, e % 64, 63 - e % 64, (e * 5) % 64);
        if (!out) GRAPHICS::FadeOut();
        fe.WaitUntil(vga::FrameStart(fe.machine, vga::FrameIndex(fe.machine, fe.Now()) + 2) +
                     start.at);
        seen.emplace_back(fe.machine.dac[1], fe.machine.dac[1] + 255 * 3);
        t0 = fe.Now();
        if (out)
          GRAPHICS::FadeOut();
        else
          GRAPHICS::FadeIn();
        t1 = fe.Now();
        fe.WaitUntil(t1 + 2 * vga::kFrameNs);  // the last step's frame
        seen.emplace_back(fe.machine.dac[1], fe.machine.dac[1] + 255 * 3);
      });
      int retraces = 0;
      for (std::int64_t k = vga::FrameIndex(fe.machine, t0); vga::FrameStart(fe.machine, k) <= t1;
           ++k) {
        std::int64_t r = vga::FrameStart(fe.machine, k) + kRetrace;
        if (r > t0 && r <= t1) ++retraces;
      }
      EXPECT_EQ(retraces, 64);
      int changes = 0;
      for (std::size_t k = 1; k < seen.size(); ++k)
        if (seen[k] != seen[k - 1]) ++changes;
      EXPECT_EQ(changes, 63);
    }
  }
}

TEST(Fades, FadeInWithoutASavedPaletteChangesNothingButTakesItsTime) {
  Headless fe;
  std::uint8_t before[256][3];
  std::int64_t took = 0;
  RunPiece(fe, [&] {
    GRAPHICS::ZeroState();
    std::memcpy(before, fe.machine.dac, sizeof before);
    std::int64_t t0 = fe.Now();
    GRAPHICS::FadeIn();
    took = fe.Now() - t0;
  });
  EXPECT_EQ(std::memcmp(before, fe.machine.dac, sizeof before), 0);
  EXPECT_GT(took, 63 * vga::kFrameNs);
}

TEST(Fades, SecondFadeOutSavesBlackAndFadeInNeverLowers) {
  Headless fe;
  std::uint8_t after_two[3] = {}, raised[3] = {};
  RunPiece(fe, [&] {
    GRAPHICS::ZeroState();
    GRAPHICS::FadeOut();
    GRAPHICS::FadeOut();
    GRAPHICS::FadeIn();
    std::memcpy(after_two, fe.machine.dac[7], 3);
    // Saved black, entry brighter than that: FadeIn leaves it alone.
    SetEntry(7, 40, 41, 42);
    GRAPHICS::FadeIn();
    std::memcpy(raised, fe.machine.dac[7], 3);
  });
  const std::uint8_t black[3] = {0, 0, 0}, kept[3] = {40, 41, 42};
  EXPECT_EQ(std::memcmp(after_two, black, 3), 0);
  EXPECT_EQ(std::memcmp(raised, kept, 3), 0);
}

namespace {
// Rows 1..27 tagged with their number in every character.
void TagRows() {
  for (int r = 1; r <= 27; ++r)
    for (int x = 0; x < 80; ++x) VideoMem(160 * (r - 1) + 2 * x)[0] = static_cast<std::uint8_t>(r);
}
}  // namespace

TEST(ScreenDown, RowsAfterOneTwoAndTwentySixCalls) {
  struct {
    int calls;
    std::vector<int> want;  // what rows 1..27 hold, as old row numbers
  } cases[3];
  for (int k : {1, 2, 26}) {
    std::vector<int> want;
    for (int r = 1; r <= 27; ++r) want.push_back(r <= 27 - k ? r + k : 27);
    cases[k == 1 ? 0 : k == 2 ? 1 : 2] = {k, want};
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    Headless fe;
    RunPiece(fe, [&] {
      TagRows();
      for (int i = 0; i < c.calls; ++i) ScreenDown();
    });
    std::vector<int> got;
    for (int r = 1; r <= 27; ++r) got.push_back(At(fe.machine, 1, r).ch);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(vga::PresetRowScan(fe.machine), 15);
  }
}

TEST(ScreenDown, PresetRowScanFrameByFrame) {
  Headless fe;
  std::vector<int> scan;
  std::vector<int> row1;
  fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
    scan.push_back(vga::PresetRowScan(m));
    row1.push_back(m.mem[0]);
  };
  std::int64_t took = 0;
  RunPiece(fe, [&] {
    TagRows();
    std::int64_t t0 = fe.Now();
    ScreenDown();
    ScreenDown();
    took = fe.Now() - t0;
  });
  // The first call jumps a whole row and rises 15 lines more; the second rests for a
  // frame on 0 after moving the memory, then rises a line a frame.
  std::vector<int> want_scan = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  std::vector<int> want_row1(17, 2);
  want_row1.resize(33, 3);
  EXPECT_EQ(scan, want_scan);
  EXPECT_EQ(row1, want_row1);
  // 17 retraces a call, ending as the last retrace ends.
  EXPECT_EQ(took / vga::kFrameNs, 33);
}

TEST(Cursor, ShowAndHideThroughTheBiosService) {
  Headless fe;
  std::uint8_t shown_start = 0, shown_end = 0, hidden_start = 0;
  RunPiece(fe, [&] {
    HideCursor();
    hidden_start = fe.machine.crtc[0x0A];
    ShowCursor();
    shown_start = fe.machine.crtc[0x0A];
    shown_end = fe.machine.crtc[0x0B];
  });
  EXPECT_EQ(hidden_start & 0x20, 0x20);
  EXPECT_EQ(fe.machine.cursor_start, 5);
  EXPECT_EQ(fe.machine.cursor_end, 6);
  // Lines 5 and 6 of an 8-line cell become a thin line near the bottom of the 16-line cell.
  EXPECT_EQ(shown_start, 12);
  EXPECT_EQ(shown_end, 13);
}

TEST(ContinuePrompt, FlushesThenCyclesUntilAKeyAndEndsCyan) {
  Headless fe;
  fe.TypeAt(0, "z");     // typed before the prompt: flushed
  fe.TypeAt(300, "\r");  // in the second cycle: noticed at its end
  std::vector<int> colours;
  fe.on_wait = [&](const vga::Machine& m) { colours.push_back(m.mem[160 * 24 + 2 * 26 + 1] & 15); };
  int x = 0;
  RunPiece(fe, [&] {
    ch = 99;
    ContinuePrompt(40);
    x = WhereX();
  });
  std::vector<int> want = {8, 3, 11, 15, 11, 3, 8, 3, 11, 15, 11, 3};
  EXPECT_EQ(colours, want);
  EXPECT_EQ(ch, 13);
  EXPECT_EQ(x, 53);
  EXPECT_EQ(tvxtest::Text(fe.machine, 27, 25, 26), tvxtest::Bytes("«SMαSh αNy Kεy 2 CφNT¡Nuε»"_cp));
  EXPECT_EQ(At(fe.machine, 52, 25).attr & 15, 3);
}

TEST(ContinuePrompt, AnExtendedKeyLeavesItsCodeForTheNextRead) {
  Headless fe(std::string("\0M", 2));
  std::uint8_t next = 0;
  RunPiece(fe, [&] {
    ContinuePrompt(40);
    next = ReadKey();
  });
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(next, 0x4D);
}
