// The emulated machine and the console services, driven the way the program drives them.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "console/cp437.h"
#include "console/crt.h"
#include "console/run.h"
#include "support.h"

using console::Headless;
using tvxtest::At;
using tvxtest::RunPiece;

TEST(Palette, DefaultEntriesAfterPowerOn) {
  Headless fe;
  // The empty piece does nothing, so the values checked below are what starting a run leaves in
  // the DAC. Components are six bits wide, 0 to 3Fh. Entries 64 and 255 stand for the range past
  // the first 64 colours, which starts black.
  RunPiece(fe, [] {});
  struct {
    int entry, r, g, b;
  } cases[] = {{0, 0, 0, 0},        {1, 0, 0, 0x2A},        {7, 0x2A, 0x2A, 0x2A},
               {20, 0x2A, 0x15, 0}, {56, 0x15, 0x15, 0x15}, {63, 0x3F, 0x3F, 0x3F},
               {64, 0, 0, 0},       {255, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(fe.machine.dac[c.entry][0], c.r);
    EXPECT_EQ(fe.machine.dac[c.entry][1], c.g);
    EXPECT_EQ(fe.machine.dac[c.entry][2], c.b);
  }
  // Brown reaches the screen through entry 20, light grey through 7, white through 63.
  EXPECT_EQ(vga::TextColourRgb(fe.machine, 6), 0xAA5500u);
  // The six-bit components come out widened to eight bits, as v * 4 + v / 16 would give: 2Ah
  // becomes AAh, 15h becomes 55h and 3Fh becomes FFh, so full intensity is reached exactly.
  EXPECT_EQ(vga::TextColourRgb(fe.machine, 7), 0xAAAAAAu);
  EXPECT_EQ(vga::TextColourRgb(fe.machine, 15), 0xFFFFFFu);
}

TEST(Palette, PortsMoveTheIndexOnAfterTheThirdComponent) {
  Headless fe;
  std::uint8_t read[6] = {};
  std::uint8_t state_read = 0, state_write = 0, entry50 = 0;
  RunPiece(fe, [&] {
    // Taken inside the run, before any port is written, as the value the unfinished write at the
    // end must leave alone.
    entry50 = fe.machine.dac[50][0];
    PortOut(0x3C8, 100);
    // Port 3C8h sets the write index once and 3C9h takes the components. Six values with no new
    // index fill entry 100 with 1, 2, 3 and spill into entry 101 with 4, 5, 6.
    for (int v = 1; v <= 6; ++v) PortOut(0x3C9, static_cast<std::uint8_t>(v));
    PortOut(0x3C7, 100);
    // Reading 3C7h gives the DAC's state, not the index: 3 after a read index was set, 0 after a
    // write index. It must not disturb the component reads that follow.
    state_read = PortIn(0x3C7);
    for (auto& r : read) r = PortIn(0x3C9);
    PortOut(0x3C8, 0);
    state_write = PortIn(0x3C7);
    // An entry is only committed with its third component.
    PortOut(0x3C8, 50);
    // Two components of three, then the run ends. The red value 9 must stay pending and not show
    // in entry 50.
    PortOut(0x3C9, 9);
    PortOut(0x3C9, 9);
  });
  const std::uint8_t want[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(read, want, 6), 0);
  EXPECT_EQ(fe.machine.dac[101][2], 6);
  EXPECT_EQ(state_read, 3);
  EXPECT_EQ(state_write, 0);
  EXPECT_EQ(fe.machine.dac[50][0], entry50);
}

TEST(Retrace, PollingReturnsAtTheEdgesOfTheRetrace) {
  Headless fe;
  std::int64_t t_begin = 0, t_second = 0, t_end = 0;
  RunPiece(fe, [&] {
    Delay(3);  // somewhere inside frame 0
    // Bit 3 of port 3DAh is set during the vertical retrace. This is the usual program idiom:
    // first leave a retrace that may be under way, then wait for the next one, so that its start
    // is caught and not its middle.
    while ((PortIn(0x3DA) & 8) != 0) {
    }
    while ((PortIn(0x3DA) & 8) == 0) {
    }
    t_begin = fe.Now();
    while ((PortIn(0x3DA) & 8) != 0) {
    }
    t_end = fe.Now();
    while ((PortIn(0x3DA) & 8) == 0) {
    }
    t_second = fe.Now();
  });
  // These are exact comparisons, not ranges, because the clock is the emulated one: a repeated
  // poll has to bring it right to the edge, with no overshoot from a polling step.
  EXPECT_EQ(t_begin, vga::kRetraceStartNs);
  EXPECT_EQ(t_end, vga::kRetraceEndNs);
  EXPECT_EQ(t_second, vga::kFrameNs + vga::kRetraceStartNs);
}

TEST(Retrace, ASingleReadDoesNotWait) {
  Headless fe;
  std::uint8_t s1 = 0, s2 = 0;
  RunPiece(fe, [&] {
    s1 = PortIn(0x3DA);
    PortOut(0x3C8, 0);  // anything in between makes the next read a fresh one
    s2 = PortIn(0x3DA);
  });
  EXPECT_EQ(s1 & 8, 0);
  EXPECT_EQ(s2 & 8, 0);
  // Neither read may cost emulated time. Only reads that follow each other directly count as
  // waiting for the retrace.
  EXPECT_EQ(fe.Now(), 0);
}

TEST(TextAttr, ColourServices) {
  // The foreground sits in bits 0-3, the background in bits 4-6 and blink in bit 7. Setting the
  // foreground also sets blink from the number: 20 is 16 + 4, so 07h becomes 84h, while 3 clears
  // the blink of 8Fh and gives 03h. Setting the background keeps blink (8Fh with 1 gives 9Fh) and
  // uses three bits only, so 9 acts as 1.
  struct {
    std::uint8_t before;
    bool fg;
    int n;
    std::uint8_t after;
  } cases[] = {
      {0x07, true, 15, 0x0F}, {0x3F, true, 8, 0x38},  {0x8F, true, 3, 0x03},
      {0x07, true, 20, 0x84}, {0x07, false, 3, 0x37}, {0x8F, false, 1, 0x9F},
      {0x0F, false, 9, 0x1F},
  };
  for (const auto& c : cases) {
    TextAttr = c.before;
    if (c.fg)
      TextColor(c.n);
    else
      TextBackground(c.n);
    EXPECT_EQ(TextAttr, c.after) << int(c.before) << (c.fg ? " fg " : " bg ") << c.n;
  }
}

TEST(TextOutput, ControlBytesMoveTheCursorAndDrawNothing) {
  Headless fe;
  int x8 = 0, x8_left = 0, y10 = 0, x10 = 0, x13 = 0;
  RunPiece(fe, [&] {
    TextAttr = 0x1E;
    GotoXY(5, 3);
    // The two letters take columns 5 and 6 and leave the cursor at 7, so the backspace after them
    // lands on 6, on top of the 'b'.
    Write("ab"_cp);
    Write(8);
    x8 = WhereX();
    GotoXY(1, 3);
    // At column 1 a backspace has nowhere to go: it neither wraps to the row above nor leaves the
    // screen.
    Write(8);
    x8_left = WhereX();
    GotoXY(7, 3);
    // A line feed goes down one row and keeps the column. Returning to column 1 is the carriage
    // return's work alone, which is why x10 is still 7.
    Write(10);
    y10 = WhereY();
    x10 = WhereX();
    Write(13);
    x13 = WhereX();
    Write(7);
  });
  EXPECT_EQ(At(fe.machine, 5, 3).ch, 'a');
  EXPECT_EQ(At(fe.machine, 6, 3).attr, 0x1E);
  EXPECT_EQ(x8, 6);
  EXPECT_EQ(x8_left, 1);
  EXPECT_EQ(y10, 4);
  EXPECT_EQ(x10, 7);
  EXPECT_EQ(x13, 1);
  EXPECT_EQ(fe.bells, 1);
  // Nothing was drawn where the control bytes went.
  EXPECT_EQ(At(fe.machine, 7, 4).ch, ' ');
  EXPECT_EQ(At(fe.machine, 1, 4).ch, ' ');
}

TEST(TextOutput, WrapsAndScrollsAtTheBottom) {
  Headless fe;
  RunPiece(fe, [] {
    GotoXY(1, 1);
    Write("top"_cp);
    GotoXY(80, 25);
    // The 'x' fills the bottom right cell and the cursor wraps past the last row, which scrolls
    // the screen up by one. So 'x' ends on row 24 and 'y' starts the new row 25.
    Write("xy"_cp);
  });
  EXPECT_EQ(At(fe.machine, 80, 24).ch, 'x');
  EXPECT_EQ(At(fe.machine, 1, 25).ch, 'y');
  EXPECT_EQ(At(fe.machine, 1, 1).ch, ' ');  // "top" scrolled away
}

TEST(GotoXY, IgnoresPositionsOffTheScreen) {
  Headless fe;
  int x = 0, y = 0;
  RunPiece(fe, [&] {
    GotoXY(10, 10);
    // Each bad call has one coordinate that would be valid alone. If only the bad one were
    // refused, y would become 5 here, or x would become 5 in the next call.
    GotoXY(81, 5);
    GotoXY(5, 0);
    x = WhereX();
    y = WhereY();
  });
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 10);
}

TEST(Keyboard, ExtendedKeyGivesZeroThenItsCode) {
  // The length is given because the string begins with a zero byte, which would otherwise end it
  // at once. Zero and 'H' (48h) together are one key, the up arrow.
  Headless fe(std::string("\0Hq", 3));
  std::uint8_t k1 = 9, k2 = 0, k3 = 0;
  bool pending = false;
  RunPiece(fe, [&] {
    k1 = ReadKey();
    // Between the two halves of an extended key the second byte must count as waiting, or a
    // program that polls before reading would lose it.
    pending = KeyPressed();
    k2 = ReadKey();
    k3 = ReadKey();
  });
  EXPECT_EQ(k1, 0);
  EXPECT_TRUE(pending);
  EXPECT_EQ(k2, 0x48);
  EXPECT_EQ(k3, 'q');
}

TEST(Keyboard, FlushDropsTypedAheadKeysButNotAKeptScanCode) {
  Headless fe;
  fe.TypeAt(0, std::string("\0Pab", 4));
  std::uint8_t first = 9, kept = 0;
  bool after = true;
  RunPiece(fe, [&] {
    first = ReadKey();
    Registers r{};
    // DOS function 0Ch empties the keyboard buffer. The zero in AL asks for no input function
    // afterwards, so the call returns without waiting for a key.
    r.x.ax = 0x0C00;
    MsDos(r);
    // The down arrow left the buffer as a whole when its zero was read, and its scan code is held
    // apart. The flush therefore drops 'a' and 'b' but not this byte.
    kept = ReadKey();
    after = KeyPressed();
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(kept, 0x50);
  EXPECT_FALSE(after);
}

// The type-ahead buffer holds fifteen keys as the PC's does; a paste is kept whole and
// goes in as the program takes keys; the flush empties both.
TEST(Keyboard, FifteenKeysTypedAheadAPasteKeptWholeAFlushOfBoth) {
  auto Times = [](const std::string& k, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += k;
    return s;
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";  // 40
  struct Case {
    const char* what;
    std::string pasted, typed;  // at 0 ms, the paste first
    int flush_after;            // keys read before a flush; -1: none
    std::string want;
  } cases[] = {
      {"typed keys beyond fifteen are dropped", "", letters, -1, letters.substr(0, 15)},
      {"a paste of forty goes in whole", letters, "", -1, letters},
      {"an extended key is one key", "", Times(std::string("\0H", 2), 20), -1,
       Times(std::string("\0H", 2), 15)},
      {"keys typed while a paste goes in are dropped", letters, "XY", -1, letters},
      {"a flush empties the buffer and the paste", letters, "", 5, letters.substr(0, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headless fe;
    // The order matters: both arrive at 0 ms, and the paste has to fill the buffer first for the
    // typed "XY" to find no room.
    if (!c.pasted.empty()) fe.PasteAt(0, c.pasted);
    if (!c.typed.empty()) fe.TypeAt(0, c.typed);
    std::string got;
    RunPiece(fe, [&] {
      // Lets the keys due at 0 ms arrive before the first poll, which would otherwise be able to
      // end the loop with nothing read.
      Delay(10);
      while (KeyPressed()) {
        got += static_cast<char>(ReadKey());
        // The count is in bytes, which equals keys only for plain characters; an extended key adds
        // two. The flush case uses letters for that reason. After "abcde" the flush discards the
        // other 35, the next poll finds nothing and the loop ends. With -1 the sizes never match.
        if (static_cast<int>(got.size()) == c.flush_after) {
          Registers r{};
          r.x.ax = 0x0C00;
          MsDos(r);
        }
      }
    });
    EXPECT_EQ(got, c.want);
  }
}

TEST(Keyboard, UpCaseOnlyChangesAToZ) {
  EXPECT_EQ(UpCase('a'), 'A');
  EXPECT_EQ(UpCase('z'), 'Z');
  EXPECT_EQ(UpCase('A'), 'A');
  EXPECT_EQ(UpCase(0xE0), 0xE0);
  // The character right after 'z', so a range check one too wide would show here.
  EXPECT_EQ(UpCase('{'), '{');
  // Byte 82h is an e acute in code page 437. It has a capital there, but accented letters are left
  // as they are.
  EXPECT_EQ(UpCase(0x82), 0x82);
}

TEST(RunEnd, CtrlBreakAtTheNextKeyReadEndsWith255) {
  Headless fe("x\x03yz");
  int keys = 0;
  int code = RunPiece(fe, [&] {
    // The loop has no exit of its own. The second read ends the run from inside the call, so the
    // counter stays at 1, and the keys typed after the break are thrown away.
    for (;;) {
      ReadKey();
      ++keys;
    }
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(fe.report, "^C\r\n");
  EXPECT_EQ(keys, 1);
  EXPECT_TRUE(fe.machine.keys.empty());
}

TEST(RunEnd, CtrlBreakIsActedOnAtTheNextScreenWrite) {
  Headless fe;
  fe.TypeAt(5, "\x03");
  int writes = 0;
  int code = RunPiece(fe, [&] {
    for (;;) {
      Write('.');
      // Counted after the write, so the fourth one, at 6 ms, ends the run before it is added.
      ++writes;
      Delay(2);
    }
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(writes, 3);  // at 0, 2 and 4 ms; the break lands at 5
}

TEST(RunEnd, RunErrorReportAndExitCode) {
  // The error code is written in decimal with at least three digits, the segment and offset in
  // four upper-case hex digits each. The code is also the exit code of the run.
  struct {
    int code;
    std::uint16_t seg, ofs;
    const char* text;
  } cases[] = {{5, 1, 2, "Runtime error 005 at 0001:0002.\r\n"},
               {101, 0x0002, 0x001B, "Runtime error 101 at 0002:001B.\r\n"},
               {3, 0xABCD, 0xEF01, "Runtime error 003 at ABCD:EF01.\r\n"}};
  for (const auto& c : cases) {
    Headless fe;
    int code = RunPiece(fe, [&] { RunError(c.code, c.seg, c.ofs); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(fe.report, c.text);
  }
}

TEST(RunEnd, HaltEndsWithItsCodeAndNoReport) {
  Headless fe;
  EXPECT_EQ(RunPiece(fe, [] { Halt(7); }), 7);
  EXPECT_EQ(fe.report, "");
  EXPECT_EQ(fe.exit_code, 7);
}

TEST(Headless, RunningOutOfKeysFailsInsteadOfHanging) {
  Headless fe("a");
  EXPECT_THROW(RunPiece(fe,
                        [] {
                          ReadKey();
                          ReadKey();
                        }),
               console::ScriptRanOut);
  // The polling loop never blocks on a read, so it needs its own detection: with no keys left to
  // come, waiting in steps would go on for ever.
  Headless poller;
  EXPECT_THROW(RunPiece(poller,
                        [] {
                          for (;;) {
                            KeyPressed();
                            Delay(50);
                          }
                        }),
               console::ScriptRanOut);
}

// What starts and what ends a form's unwritten answers, one service at a time.
TEST(AnswersUnwritten, FromAKeyReadWithTheCursorShownToAChangeOfScreen) {
  // Video interrupt 10h, function 01h, sets the cursor's first and last scan line. Bit 5 of the
  // first one hides it, so 20h means hidden and 05h shown.
  const auto cursor = [](std::uint8_t ch) {
    Registers r{};
    r.h.ah = 0x01;
    r.h.ch = ch;
    r.h.cl = 6;
    Intr(0x10, r);
  };
  const auto shown = [&] { cursor(0x05); };
  const auto hidden = [&] { cursor(0x20); };
  struct {
    const char* name;
    std::function<void()> after;  // after a key read with the cursor shown
    bool unwritten;
  } cases[] = {
      {"nothing more", [] {}, true},
      {"the cursor hidden, the page rolled up",
       [&] {
         hidden();
         // A word written to 3D4h puts its low byte in the index and its high byte in the
         // register: register 8, the preset row scan, becomes 5. Rolling the page is no change of
         // screen here, nor is hiding the cursor.
         PortWOut(0x3D4, 0x0508);
         Delay(20);
       },
       true},
      {"the keyboard emptied",
       [] {
         Registers r{};
         r.x.ax = 0x0C00;
         MsDos(r);
       },
       true},
      {"the palette set with the cursor shown",
       [&] {
         PortOut(0x3C8, 1);
         PortOut(0x3C9, 9);
       },
       true},
      {"a fade with the cursor hidden",
       [&] {
         hidden();
         // One component is enough to count as a palette change, even though no entry is complete.
         // Only the hidden cursor sets this case apart from the one two above.
         PortOut(0x3C8, 1);
         PortOut(0x3C9, 9);
       },
       false},
      {"a poll with the cursor hidden",
       [&] {
         hidden();
         KeyPressed();
       },
       false},
      {"a poll with the cursor shown", [&] { KeyPressed(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One key for each read below: 'x' with the cursor hidden, 'y' with it shown. The polls in the
    // cases then find no key waiting.
    Headless fe("xy");
    bool before = true, after = false;
    RunPiece(fe, [&] {
      hidden();
      ReadKey();
      before = console::AnswersUnwritten();
      shown();
      ReadKey();
      c.after();
      // Has to be sampled inside the run, since the end of the run clears the state.
      after = console::AnswersUnwritten();
    });
    EXPECT_FALSE(before);  // a key read with the cursor hidden is no answer
    EXPECT_EQ(after, c.unwritten);
    EXPECT_FALSE(console::AnswersUnwritten());  // the run is over
  }
}

TEST(TextModeReset, BlankScreenDefaultsAndStartAttribute) {
  Headless fe;
  std::uint8_t attr = 0;
  RunPiece(fe, [&] {
    TextAttr = 0x3F;
    GotoXY(40, 12);
    Write("zz"_cp);
    // The visible page takes 80 * 25 * 2 = 4000 bytes, so this character lies beyond it. It shows
    // that the reset blanks video memory past the part on screen.
    VideoMem(4100)[0] = 'q';
    PortWOut(0x3D4, 0x0F08);
    PortOut(0x3C8, 7);
    // All three components are needed, or the entry would never change and the check on its
    // default would prove nothing.
    PortOut(0x3C9, 1);
    PortOut(0x3C9, 1);
    PortOut(0x3C9, 1);
    TextMode(LastMode);
    attr = TextAttr;
  });
  EXPECT_EQ(At(fe.machine, 40, 12).ch, ' ');
  EXPECT_EQ(At(fe.machine, 40, 12).attr, 0x07);
  EXPECT_EQ(fe.machine.mem[4100], ' ');
  EXPECT_EQ(vga::PresetRowScan(fe.machine), 0);
  EXPECT_EQ(fe.machine.dac[7][0], 0x2A);
  EXPECT_EQ(attr, 0x07);
  // The machine counts the cursor from zero, while GotoXY counts from one.
  EXPECT_EQ(fe.machine.cursor_x, 0);
  EXPECT_EQ(fe.machine.cursor_y, 0);
  EXPECT_EQ(fe.machine.crtc[0x0A] & 0x20, 0);  // the mode's cursor is shown
}

TEST(VideoMemory, OverlappingMoveActsAsIfThroughABuffer) {
  Headless fe;
  RunPiece(fe, [] {
    for (int i = 0; i < 320; ++i) VideoMem(i)[0] = static_cast<std::uint8_t>(i);
    // The target starts two bytes into the source. A plain forward copy would read bytes it had
    // already overwritten and repeat 0, 1 all the way, leaving 1 at offset 301. Through a buffer
    // that offset gets source byte 299, which is 299 - 256 = 43.
    Move(VideoMem(0), VideoMem(2), 300);
  });
  EXPECT_EQ(fe.machine.mem[2], 0);
  EXPECT_EQ(fe.machine.mem[301], 255 & 299);
}

TEST(Keyboard, TypedCharactersAndTheBytesTheyType) {
  // A byte of -1 means the character types nothing. The symbols drawn for bytes 1 to 31 are
  // refused, as those bytes act as control keys when read: 27 would be Escape. Byte 127 is the
  // exception, reached through its house glyph but not through DEL.
  const struct {
    const char* what;
    char32_t typed;
    int byte;
  } cases[] = {
      {"a letter", U'a', 'a'},
      {"space", U' ', 32},
      {"tilde, the last ASCII", U'~', 126},
      {"DEL is no glyph", 0x7F, -1},
      {"the house glyph is byte 127", U'\u2302', 127},
      {"e acute", U'\u00E9', 130},
      {"alpha", U'\u03B1', 224},
      {"no-break space", U'\u00A0', 255},
      {"a control byte", 0x01, -1},
      {"the smiley of byte 1", U'\u263A', -1},
      {"the arrow of byte 27", U'\u2190', -1},
      {"the bullet of byte 7", U'\u2022', -1},
      {"no glyph in the code page", U'\u20AC', -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cp437::TypedByte(c.typed), c.byte);
  }
}

namespace {

struct GlyphPair {
  int byte;
  char32_t glyph;
  const char* utf8;
};

// What the VGA font draws for the control bytes and DEL, written out from the code page's
// own table, not from ours: symbols where a character set for text has controls.
constexpr GlyphPair kControlGlyphs[] = {
    {0x00, 0x0020, " "}, {0x01, 0x263A, "☺"}, {0x02, 0x263B, "☻"}, {0x03, 0x2665, "♥"},
    {0x04, 0x2666, "♦"}, {0x05, 0x2663, "♣"}, {0x06, 0x2660, "♠"}, {0x07, 0x2022, "•"},
    {0x08, 0x25D8, "◘"}, {0x09, 0x25CB, "○"}, {0x0A, 0x25D9, "◙"}, {0x0B, 0x2642, "♂"},
    {0x0C, 0x2640, "♀"}, {0x0D, 0x266A, "♪"}, {0x0E, 0x266B, "♫"}, {0x0F, 0x263C, "☼"},
    {0x10, 0x25BA, "►"}, {0x11, 0x25C4, "◄"}, {0x12, 0x2195, "↕"}, {0x13, 0x203C, "‼"},
    {0x14, 0x00B6, "¶"}, {0x15, 0x00A7, "§"}, {0x16, 0x25AC, "▬"}, {0x17, 0x21A8, "↨"},
    {0x18, 0x2191, "↑"}, {0x19, 0x2193, "↓"}, {0x1A, 0x2192, "→"}, {0x1B, 0x2190, "←"},
    {0x1C, 0x221F, "∟"}, {0x1D, 0x2194, "↔"}, {0x1E, 0x25B2, "▲"}, {0x1F, 0x25BC, "▼"},
    {0x7F, 0x2302, "⌂"},
};

}  // namespace

TEST(CodePage437, GlyphsOfTheBytesAndBack) {
  // Written out from the code page's own table, not from ours: the control bytes' symbols
  // above, and a spread of the upper half (accents, boxes, blocks, Greek).
  std::vector<GlyphPair> pairs(std::begin(kControlGlyphs), std::end(kControlGlyphs));
  const GlyphPair kPairs[] = {
      {0x20, 0x0020, " "}, {0x41, 0x0041, "A"}, {0x7E, 0x007E, "~"}, {0x80, 0x00C7, "Ç"},
      {0x81, 0x00FC, "ü"}, {0x82, 0x00E9, "é"}, {0x8E, 0x00C4, "Ä"}, {0x91, 0x00E6, "æ"},
      {0x9B, 0x00A2, "¢"}, {0x9E, 0x20A7, "₧"}, {0x9F, 0x0192, "ƒ"}, {0xA0, 0x00E1, "á"},
      {0xA8, 0x00BF, "¿"}, {0xA9, 0x2310, "⌐"}, {0xAA, 0x00AC, "¬"}, {0xAD, 0x00A1, "¡"},
      {0xAE, 0x00AB, "«"}, {0xAF, 0x00BB, "»"}, {0xB0, 0x2591, "░"}, {0xB1, 0x2592, "▒"},
      {0xB2, 0x2593, "▓"}, {0xB3, 0x2502, "│"}, {0xBA, 0x2551, "║"}, {0xBF, 0x2510, "┐"},
      {0xC0, 0x2514, "└"}, {0xC4, 0x2500, "─"}, {0xC5, 0x253C, "┼"}, {0xC9, 0x2554, "╔"},
      {0xCD, 0x2550, "═"}, {0xCE, 0x256C, "╬"}, {0xD8, 0x256A, "╪"}, {0xDB, 0x2588, "█"},
      {0xDC, 0x2584, "▄"}, {0xDF, 0x2580, "▀"}, {0xE0, 0x03B1, "α"}, {0xE1, 0x00DF, "ß"},
      {0xE3, 0x03C0, "π"}, {0xE4, 0x03A3, "Σ"}, {0xE6, 0x00B5, "µ"}, {0xED, 0x03C6, "φ"},
      {0xEE, 0x03B5, "ε"}, {0xEF, 0x2229, "∩"}, {0xF0, 0x2261, "≡"}, {0xF1, 0x00B1, "±"},
      {0xF8, 0x00B0, "°"}, {0xF9, 0x2219, "∙"}, {0xFA, 0x00B7, "·"}, {0xFB, 0x221A, "√"},
      {0xFC, 0x207F, "ⁿ"}, {0xFD, 0x00B2, "²"}, {0xFE, 0x25A0, "■"}, {0xFF, 0x00A0, "\u00a0"},
  };
  pairs.insert(pairs.end(), std::begin(kPairs), std::end(kPairs));
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.byte);
    EXPECT_EQ(static_cast<std::uint32_t>(cp437::ToUnicode(static_cast<std::uint8_t>(pair.byte))),
              static_cast<std::uint32_t>(pair.glyph));
    EXPECT_EQ(cp437::ToUtf8(static_cast<std::uint8_t>(pair.byte)), pair.utf8);
    // Byte 0 draws blank, but a blank is byte 32.
    EXPECT_EQ(cp437::FromUnicode(pair.glyph), pair.byte == 0 ? 0x20 : pair.byte);
  }
}

TEST(CodePage437, EveryByteDecodesAsGlibcsIbm437OrAsTheFontDrawsTheControls) {
  // An independent table: glibc's IBM437 converter, not the code page as we wrote it down.
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "no IBM437 in iconv: " << std::strerror(errno);
  int controls = 0;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    char in = static_cast<char>(b);
    unsigned char out[4] = {};
    char* from = &in;
    char* to = reinterpret_cast<char*>(out);
    // iconv counts both down as it works. A room of zero afterwards means exactly four bytes came
    // out, one UTF-32 character; naming the byte order in the target also keeps a byte order mark
    // from being added.
    std::size_t left = 1, room = sizeof out;
    ASSERT_NE(iconv(cd, &from, &left, &to, &room), static_cast<std::size_t>(-1));
    ASSERT_EQ(room, 0u) << "one character for one byte";
    // Put together from the low byte up. The top byte is widened to unsigned first, so that its
    // shift by 24 cannot run into the sign bit of an int.
    const std::uint32_t decoded = out[0] | out[1] << 8 | out[2] << 16 | std::uint32_t{out[3]} << 24;
    const auto ours = static_cast<std::uint32_t>(cp437::ToUnicode(static_cast<std::uint8_t>(b)));
    // iconv reads bytes 00h-1Fh and 7Fh as text, so as the controls themselves; the screen
    // shows a glyph for every byte, and those the font draws are another table's to say.
    if (decoded < 0x20 || decoded == 0x7F) {
      EXPECT_EQ(decoded, static_cast<std::uint32_t>(b));
      const auto* glyph = std::find_if(std::begin(kControlGlyphs), std::end(kControlGlyphs),
                                       [b](const GlyphPair& g) { return g.byte == b; });
      ASSERT_NE(glyph, std::end(kControlGlyphs)) << "a control iconv knows and the font does not";
      EXPECT_EQ(ours, static_cast<std::uint32_t>(glyph->glyph));
      ++controls;
      continue;
    }
    EXPECT_EQ(ours, decoded);
    // The way back must give the same byte, which also proves that no two of these bytes share a
    // character.
    EXPECT_EQ(cp437::FromUnicode(decoded), b);
  }
  // Guards the branch above: bytes 0 to 31 and 127 make 33, and a smaller count would mean some
  // table entries were never compared.
  EXPECT_EQ(controls, static_cast<int>(std::size(kControlGlyphs))) << "every one met";
  iconv_close(cd);
}
