// What goes to the terminal for a change of the emulated screen: a small terminal model
// takes the writer's bytes, and what it then shows must be the machine's picture, with
// nothing sent for changes the terminal cannot show.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "term/glyphs.h"
#include "term/picture.h"
#include "term/screen_writer.h"

using term::ColourDepth;
using term::Emitted;
using term::Picture;
using term::ScreenWriter;

namespace {

// The part of a VT-style terminal the writer relies on.
class TermModel {
 public:
  static constexpr Emitted kDefault = 0xFFFFFF00u + 1;
  struct Cell {
    std::string glyph = " ";
    Emitted fg = kDefault, bg = kDefault;
    // In the palette mode, the colours the slots held when the cell was drawn: what a
    // terminal that does not repaint on OSC 4 goes on showing.
    long fg_rgb = -1, bg_rgb = -1;
  };

  TermModel(int cols, int rows, ColourDepth depth, bool board = false)
      : cols_(cols),
        rows_(rows),
        depth_(depth),
        board_(board),
        grid_(static_cast<std::size_t>(cols * rows)) {
    slots.fill(-1);
  }

  void Feed(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
      auto b = static_cast<unsigned char>(s[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, s.size());
        if (s[i + 1] == ']') {
          std::size_t end = s.find("\x1b\\", i);
          ASSERT_NE(end, std::string::npos) << "OSC without ST";
          Osc(s.substr(i + 2, end - i - 2));
          i = end + 2;
          continue;
        }
        ASSERT_EQ(s[i + 1], '[') << "only CSI and OSC sequences are expected";
        std::size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
        ASSERT_LT(j, s.size());
        Csi(s.substr(i + 2, j - i - 2), s[j]);
        i = j + 1;
      } else if (b < 0x20) {
        ADD_FAILURE() << "control byte " << int(b) << " in the picture";
        ++i;
      } else {
        std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        Put(s.substr(i, n));
        i += n;
      }
    }
  }

  const Cell& at(int x, int y) const { return grid_[static_cast<std::size_t>(y * cols_ + x)]; }
  bool cursor_visible = true;
  int cx = 0, cy = 0;
  int cursor_style = 0;
  bool cleared = false;
  // The sixteen colour slots as OSC 4 has set them; -1 as the terminal had them.
  std::array<long, 16> slots;
  long cursor_colour = -1;  // as OSC 12 set it
  int puts = 0;             // glyphs drawn

 private:
  void Osc(const std::string& body) {
    unsigned r = 0, g = 0, b = 0;
    char end = 0;
    if (body.compare(0, 3, "12;") == 0) {
      ASSERT_EQ(std::sscanf(body.c_str(), "12;rgb:%2x/%2x/%2x%c", &r, &g, &b, &end), 3) << body;
      cursor_colour = static_cast<long>(r << 16 | g << 8 | b);
      return;
    }
    ASSERT_EQ(depth_, ColourDepth::kPalette) << "OSC " << body;
    int slot = -1;
    ASSERT_EQ(std::sscanf(body.c_str(), "4;%d;rgb:%2x/%2x/%2x%c", &slot, &r, &g, &b, &end), 4)
        << body;
    ASSERT_TRUE(slot >= 0 && slot < 16) << body;
    slots[static_cast<std::size_t>(slot)] = static_cast<long>(r << 16 | g << 8 | b);
  }

  long Painted(Emitted c) const { return c < 16 ? slots[c] : -1; }

  void Put(const std::string& g) {
    ASSERT_TRUE(cx >= 0 && cx < cols_ && cy >= 0 && cy < rows_);
    Cell& c = grid_[static_cast<std::size_t>(cy * cols_ + cx)];
    c.glyph = g;
    c.fg = bold_ && fg_ < 8 ? fg_ + 8 : fg_;
    c.bg = bg_;
    c.fg_rgb = Painted(c.fg);
    c.bg_rgb = Painted(bg_);
    ++puts;
    if (cx < cols_ - 1) ++cx;  // autowrap off
  }

  std::vector<int> Params(const std::string& p) {
    std::vector<int> v;
    std::string cur;
    for (char ch : p + ";") {
      if (ch == ';') {
        v.push_back(cur.empty() ? -1 : std::stoi(cur));
        cur.clear();
      } else {
        cur += ch;
      }
    }
    return v;
  }

  void Csi(const std::string& p, char f) {
    if (!p.empty() && p[0] == '?') {
      if (p == "?25") cursor_visible = f == 'h';
      return;
    }
    if (f == 'q') {  // "n SP q", cursor style
      cursor_style = std::stoi(p);
      return;
    }
    std::vector<int> v = Params(p);
    switch (f) {
      case 'H':
        cy = (v.size() > 0 && v[0] > 0 ? v[0] : 1) - 1;
        cx = (v.size() > 1 && v[1] > 0 ? v[1] : 1) - 1;
        break;
      case 'C':
        cx += v[0] > 0 ? v[0] : 1;
        if (cx >= cols_) cx = cols_ - 1;
        break;
      case 'J':
        ASSERT_EQ(v[0], 2);
        for (auto& c : grid_) c = Cell{" ", fg_, bg_, Painted(fg_), Painted(bg_)};
        cleared = true;
        break;
      case 'm':
        Sgr(v);
        break;
      default:
        ADD_FAILURE() << "unexpected CSI final " << f;
    }
  }

  void Sgr(const std::vector<int>& v) {
    for (std::size_t k = 0; k < v.size(); ++k) {
      int n = v[k] < 0 ? 0 : v[k];
      if (n == 0) {
        fg_ = bg_ = kDefault;
        bold_ = false;
      } else if (n == 1 && board_) {
        bold_ = true;
      } else if (board_ && (n >= 90 || n == 38 || n == 48)) {
        ADD_FAILURE() << "SGR " << n << " to a board terminal";
      } else if ((n == 38 || n == 48) && v[k + 1] == 2) {
        ASSERT_EQ(depth_, ColourDepth::kTrue);
        Emitted c = static_cast<Emitted>((v[k + 2] << 16) | (v[k + 3] << 8) | v[k + 4]);
        (n == 38 ? fg_ : bg_) = c;
        k += 4;
      } else if ((n == 38 || n == 48) && v[k + 1] == 5) {
        ASSERT_EQ(depth_, ColourDepth::k256);
        (n == 38 ? fg_ : bg_) = static_cast<Emitted>(v[k + 2]);
        k += 2;
      } else if (n >= 30 && n <= 37) {
        fg_ = static_cast<Emitted>(n - 30);
      } else if (n >= 90 && n <= 97) {
        fg_ = static_cast<Emitted>(n - 90 + 8);
      } else if (n >= 40 && n <= 47) {
        bg_ = static_cast<Emitted>(n - 40);
      } else if (n >= 100 && n <= 107) {
        bg_ = static_cast<Emitted>(n - 100 + 8);
      } else {
        ADD_FAILURE() << "unexpected SGR " << n;
      }
    }
  }

  int cols_, rows_;
  ColourDepth depth_;
  bool board_;
  std::vector<Cell> grid_;
  Emitted fg_ = kDefault, bg_ = kDefault;
  bool bold_ = false;
};

// A writer and a terminal model side by side.
struct Screen {
  Screen(ColourDepth d, int cols = 80, int rows = 25, bool board_colours = false)
      : writer(d), model(cols, rows, d, board_colours), depth(d), board(board_colours) {
    vga::Reset(m, 0);
    m.crtc[0x0A] = 0x20;  // the cursor off, as the program keeps it
    writer.SetSize(cols, rows);
    writer.SetBoardColours(board_colours);
  }

  // What a frame sends; the model takes it in.
  std::string Frame(std::int64_t frame = 0) {
    term::BuildPicture(m, depth, frame, pic);
    std::string out;
    writer.Render(pic, out);
    model.Feed(out);
    return out;
  }

  // The model shows the picture of the last frame, cell for cell and the cursor.
  void ExpectShown() {
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x) {
        const auto& want = pic.at(x, y);
        const auto& got = model.at(writer.left() + x, writer.top() + y);
        ASSERT_EQ(got.glyph, std::string(term::GlyphUtf8(want.glyph))) << x << "," << y;
        // A board terminal shows a bright background (never used) dark.
        ASSERT_EQ(got.bg, board ? want.bg & 7 : want.bg) << x << "," << y;
        if (want.fg != term::kAnyColour) {
          ASSERT_EQ(got.fg, want.fg) << x << "," << y;
        }
      }
    if (depth == ColourDepth::kPalette) {
      for (std::size_t k = 0; k < 16; ++k) ASSERT_EQ(model.slots[k], long(pic.slots[k])) << k;
    }
    ASSERT_EQ(model.cursor_visible, pic.cursor.visible);
    if (pic.cursor.visible) {
      EXPECT_EQ(model.cursor_colour, long(pic.cursor.colour));
      EXPECT_EQ(model.cx, writer.left() + pic.cursor.x);
      EXPECT_EQ(model.cy, writer.top() + pic.cursor.y);
    }
  }

  // Every cell of the model shows the colours of its attribute as the DAC has them now,
  // as it was drawn: what a terminal that does not repaint on OSC 4 shows (palette mode).
  void ExpectPainted() {
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x) {
        const std::uint8_t ch = m.mem[160 * y + 2 * x], a = m.mem[160 * y + 2 * x + 1];
        const auto& got = model.at(writer.left() + x, writer.top() + y);
        const int fg = ch == 0xDB ? a >> 4 : a & 15;  // a full block goes as its colour
        ASSERT_EQ(got.bg_rgb, long(vga::TextColourRgb(m, ch == 0xDB ? a & 15 : a >> 4)))
            << x << "," << y;
        if (got.glyph != " ") {
          ASSERT_EQ(got.fg_rgb, long(vga::TextColourRgb(m, fg))) << x << "," << y;
        }
      }
  }

  void Put(int x, int y, std::uint8_t ch, std::uint8_t attr) {
    m.mem[160 * y + 2 * x] = ch;
    m.mem[160 * y + 2 * x + 1] = attr;
    ++m.generation;
  }

  vga::Machine m;
  ScreenWriter writer;
  TermModel model;
  ColourDepth depth;
  bool board;
  Picture pic;
};

const ColourDepth kDepths[] = {ColourDepth::k16, ColourDepth::k256, ColourDepth::kTrue,
                               ColourDepth::kPalette};

}  // namespace

TEST(ScreenWriter, RandomChangesEndAsThePicture) {
  struct Size {
    int cols, rows;
  };
  struct Variant {
    ColourDepth depth;
    bool board;
  };
  std::vector<Variant> kinds;
  for (ColourDepth d : kDepths) kinds.push_back({d, false});
  kinds.push_back({ColourDepth::k16, true});
  kinds.push_back({ColourDepth::kPalette, true});
  for (const Variant& variant : kinds) {
    const ColourDepth depth = variant.depth;
    for (Size size : {Size{80, 25}, Size{101, 31}}) {
      SCOPED_TRACE(testing::Message() << "depth " << int(depth) << " size " << size.cols
                                      << (variant.board ? " board colours" : ""));
      Screen s(depth, size.cols, size.rows, variant.board);
      std::mt19937 rng(7);
      auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
      s.Frame();
      ASSERT_NO_FATAL_FAILURE(s.ExpectShown());
      for (int step = 0; step < 300; ++step) {
        int kind = pick(10);
        if (kind < 6) {
          // a few cells, some next to each other as the marquee and the sweeps write them
          int y = pick(27), x = pick(78), n = 1 + pick(12);
          for (int k = 0; k < n && x + k < 80; ++k)
            s.Put(x + k, y, static_cast<std::uint8_t>(pick(256)),
                  static_cast<std::uint8_t>(pick(256)));
        } else if (kind == 6) {
          int e = pick(64);
          for (int c = 0; c < 3; ++c) s.m.dac[e][c] = static_cast<std::uint8_t>(pick(64));
          ++s.m.generation;
        } else if (kind == 7) {
          s.m.crtc[0x08] = static_cast<std::uint8_t>(pick(16));
        } else if (kind == 8) {
          s.m.cursor_x = pick(80);
          s.m.cursor_y = pick(25);
          s.m.crtc[0x0A] = static_cast<std::uint8_t>(pick(2) ? 0x20 : pick(16));
          s.m.crtc[0x0B] = static_cast<std::uint8_t>(pick(16));
        } else {
          s.m.blink_enabled = pick(2) != 0;
        }
        s.Frame(pick(64));
        ASSERT_NO_FATAL_FAILURE(s.ExpectShown()) << "step " << step;
      }
    }
  }
}

TEST(ScreenWriter, SendsOnlyWhatChanged) {
  Screen s(ColourDepth::kTrue);
  s.Frame();
  EXPECT_EQ(s.Frame(), "") << "an unchanged frame sends nothing";

  s.Put(10, 5, 'X', 0x1F);
  EXPECT_EQ(s.Frame(), "\x1b[6;11H\x1b[38;2;255;255;255;48;2;0;0;170mX");

  // The next cell on the same row, same colours: no cursor move, no colour change.
  s.Put(11, 5, 'Y', 0x1F);
  EXPECT_EQ(s.Frame(), "Y");

  // Two changes with one unchanged cell between: sending it again is cheaper than a jump.
  s.Put(20, 7, 'a', 0x07);
  s.Put(22, 7, 'b', 0x07);
  EXPECT_EQ(s.Frame(),
            "\x1b[8;21H\x1b[38;2;170;170;170;48;2;0;0;0m"
            "a b");

  // Farther apart, jumps forward.
  s.Put(30, 7, 'c', 0x07);
  s.Put(40, 7, 'd', 0x07);
  EXPECT_EQ(s.Frame(), "\x1b[7Cc\x1b[9Cd");
  // Elsewhere, a jump to the cell.
  s.Put(0, 24, 'e', 0x07);
  EXPECT_EQ(s.Frame(), "\x1b[25;1He");
  ASSERT_NO_FATAL_FAILURE(s.ExpectShown());
}

TEST(ScreenWriter, ChangesTheTerminalCannotShowSendNothing) {
  // Light grey a step bluer: 24-bit colour shows it, the 256-colour palette does not.
  for (ColourDepth depth : {ColourDepth::k256, ColourDepth::kTrue}) {
    Screen s(depth);
    s.Put(0, 0, 'A', 0x07);
    s.Frame();
    s.m.dac[7][2] = 0x2B;
    ++s.m.generation;
    std::string sent = s.Frame();
    if (depth == ColourDepth::kTrue) {
      EXPECT_EQ(sent, "\x1b[1;1H\x1b[38;2;170;170;174mA");
    } else {
      EXPECT_EQ(sent, "");
    }
  }
  // The foreground of a blank cell cannot be seen.
  Screen s(ColourDepth::kTrue);
  s.Frame();
  for (int x = 0; x < 80; ++x) s.Put(x, 3, ' ', 0x0F);
  s.Put(5, 4, 0, 0x0E);
  s.Put(6, 4, 0xFF, 0x0C);
  EXPECT_EQ(s.Frame(), "");
}

TEST(ScreenWriter, PresetRowScanShowsWholeRows) {
  Screen s(ColourDepth::k256);
  s.Put(0, 0, 'a', 0x07);
  s.Put(0, 1, 'b', 0x07);
  s.Put(0, 25, 'z', 0x07);  // memory row 26, behind the page
  for (int scan : {0, 7, 8, 15}) {
    SCOPED_TRACE(scan);
    s.m.crtc[0x08] = static_cast<std::uint8_t>(scan);
    s.Frame();
    ASSERT_NO_FATAL_FAILURE(s.ExpectShown());
    bool raised = scan >= 8;
    EXPECT_EQ(s.model.at(0, 0).glyph, raised ? "b" : "a");
    EXPECT_EQ(s.model.at(0, 24).glyph, raised ? "z" : " ");
  }
}

TEST(ScreenWriter, BlinkingCellsFollowTheBlinkPhase) {
  Screen s(ColourDepth::k16);
  s.Put(3, 3, 'B', 0x87);  // blinking light grey on black
  s.Frame(0);
  EXPECT_EQ(s.model.at(3, 3).glyph, "B");
  EXPECT_TRUE(s.pic.has_blink);
  s.Frame(vga::kBlinkFrames);
  EXPECT_EQ(s.model.at(3, 3).glyph, " ");
  s.Frame(2 * vga::kBlinkFrames);
  EXPECT_EQ(s.model.at(3, 3).glyph, "B");
  // Without blink, bit 7 is a bright background and nothing blinks.
  s.m.blink_enabled = false;
  ++s.m.generation;
  s.Frame(vga::kBlinkFrames);
  EXPECT_EQ(s.model.at(3, 3).glyph, "B");
  EXPECT_EQ(s.model.at(3, 3).bg, 8u);
  EXPECT_FALSE(s.pic.has_blink);
}

TEST(ScreenWriter, CursorFollowsTheCrtc) {
  struct Case {
    std::uint8_t start, end;
    bool visible;
    int style;  // DECSCUSR: 1 blinking block, 3 blinking underline
  } cases[] = {
      {0x0C, 0x0D, true, 3},   // the program's cursor as the BIOS scales it
      {0x0D, 0x0E, true, 3},   // the mode's default cursor
      {0x00, 0x0F, true, 1},   // a full block
      {0x2C, 0x0D, false, 0},  // bit 5: off
      {0x0E, 0x0C, false, 0},  // start below end: no cursor on a VGA
  };
  // A terminal that shows no underline cursor (mlterm) gets a block for every shape.
  for (bool underline : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.start) + (underline ? "" : ", no underline cursor"));
      Screen s(ColourDepth::kTrue, 90, 27);
      s.writer.SetUnderlineCursor(underline);
      s.m.cursor_x = 52;
      s.m.cursor_y = 24;
      s.m.crtc[0x0A] = c.start;
      s.m.crtc[0x0B] = c.end;
      s.Frame();
      ASSERT_NO_FATAL_FAILURE(s.ExpectShown());
      EXPECT_EQ(s.model.cursor_visible, c.visible);
      if (c.visible) {
        EXPECT_EQ(s.model.cursor_style, underline ? c.style : 1);
        EXPECT_EQ(s.model.cx, 5 + 52);
        EXPECT_EQ(s.model.cy, 1 + 24);
      }
    }
  }
}

TEST(ScreenWriter, OnlyMltermIsKnownToShowNoUnderlineCursor) {
  struct Case {
    const char* term;
    const char* mlterm;  // MLTERM, the version mlterm sets
    bool shown;
  } cases[] = {
      {"xterm-256color", nullptr, true},
      {"st-256color", nullptr, true},
      {nullptr, nullptr, true},
      {"mlterm", nullptr, false},  // over ssh: TERM alone comes along
      {"mlterm-256color", nullptr, false},
      {"xterm-256color", "3.9.0", false},  // mlterm set to call itself xterm
      {"xterm-256color", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term ? c.term : "(no TERM)") + " " + (c.mlterm ? c.mlterm : "-"));
    EXPECT_EQ(term::ShowsUnderlineCursor(c.term, c.mlterm), c.shown);
  }
}

TEST(ScreenWriter, NoticeInASmallTerminalThenThePictureAgain) {
  Screen s(ColourDepth::kTrue, 70, 20);
  s.Put(0, 0, 'Q', 0x07);
  std::string sent = s.Frame();
  EXPECT_NE(sent.find("80x25"), std::string::npos);
  EXPECT_NE(sent.find("70x20"), std::string::npos);
  EXPECT_EQ(s.Frame(), "") << "the notice is sent once";
  // The model keeps its 70x20 grid; a writer told of a larger terminal redraws all of it.
  Screen big(ColourDepth::kTrue, 120, 40);
  big.writer.SetSize(70, 20);
  big.Frame();
  big.writer.SetSize(120, 40);
  big.Put(0, 0, 'Q', 0x07);
  big.Frame();
  EXPECT_TRUE(big.model.cleared);
  ASSERT_NO_FATAL_FAILURE(big.ExpectShown());
  EXPECT_EQ(big.model.at(20, 7).glyph, "Q");
}

TEST(ScreenWriter, PaletteModeShowsTheDacColoursInTheSlots) {
  Screen s(ColourDepth::kPalette);
  s.m.blink_enabled = false;  // all sixteen backgrounds
  for (int a = 0; a < 256; ++a) s.Put(a % 80, a / 80, 'x', static_cast<std::uint8_t>(a));
  s.Frame();
  ASSERT_NO_FATAL_FAILURE(s.ExpectShown());
  // What the model shows through its slots is each attribute's colour as the DAC has it:
  // light grey is 170,170,170 and no brighter.
  for (int a = 0; a < 256; ++a) {
    SCOPED_TRACE(a);
    const auto& c = s.model.at(a % 80, a / 80);
    EXPECT_EQ(s.model.slots[c.fg], long(vga::TextColourRgb(s.m, a & 15)));
    EXPECT_EQ(s.model.slots[c.bg], long(vga::TextColourRgb(s.m, a >> 4)));
  }
  EXPECT_EQ(s.model.slots[s.model.at(7, 0).fg], 0xAAAAAA);
}

TEST(ScreenWriter, PaletteModeFadeStepSetsTheChangedSlotsAndRedrawsTheirCells) {
  Screen s(ColourDepth::kPalette);
  s.m.blink_enabled = false;
  // Each colour as text and as background, and full blocks, which go as their colour.
  for (int x = 0; x < 80; ++x)
    for (int y = 0; y < 25; ++y)
      s.Put(x, y, y == 24 ? 0xDB : 'x', static_cast<std::uint8_t>(x % 16 | (y % 16) << 4));
  s.Frame();
  ASSERT_NO_FATAL_FAILURE(s.ExpectPainted());
  // Cyan (DAC entry 3) and dark grey (entry 56, through the attribute palette).
  s.m.dac[3][2] = 0x29;
  s.m.dac[56][0] = 0x14;
  ++s.m.generation;
  s.model.puts = 0;
  const std::string sent = s.Frame();
  EXPECT_EQ(sent.rfind("\x1b]4;6;rgb:00/aa/a6\x1b\\\x1b]4;8;rgb:51/55/55\x1b\\", 0), 0u) << sent;
  EXPECT_EQ(sent.find("\x1b]4;", 1), sent.find("\x1b]4;8;")) << "two slots alone";
  ASSERT_NO_FATAL_FAILURE(s.ExpectShown());
  ASSERT_NO_FATAL_FAILURE(s.ExpectPainted());
  // Only the cells that show cyan or dark grey are drawn again.
  int showing = 0;
  for (int x = 0; x < 80; ++x)
    for (int y = 0; y < 25; ++y) {
      const int fg = x % 16, bg = y % 16;
      showing += y == 24 ? fg == 3 || fg == 8 : fg == 3 || fg == 8 || bg == 3 || bg == 8;
    }
  EXPECT_EQ(s.model.puts, showing);

  // A whole fade to black, as the program's FadeOut steps the DAC: every step shows.
  for (int step = 0; step < 64; ++step) {
    for (int e = 1; e < 256; ++e)
      for (auto& v : s.m.dac[e])
        if (v > 0) --v;
    ++s.m.generation;
    s.Frame();
    ASSERT_NO_FATAL_FAILURE(s.ExpectShown()) << "step " << step;
    ASSERT_NO_FATAL_FAILURE(s.ExpectPainted()) << "step " << step;
  }
  for (long slot : s.model.slots) EXPECT_EQ(slot, 0);
  // Black everywhere: nothing changes, nothing is sent.
  EXPECT_EQ(s.Frame(), "");

  // A terminal that may have lost them (a resize; a resume after a suspend) gets all
  // sixteen again, before the cells.
  s.writer.Invalidate();
  s.model.slots.fill(-1);
  std::string again = s.Frame();
  ASSERT_NO_FATAL_FAILURE(s.ExpectShown());
  int osc = 0;
  std::size_t last = 0;
  for (std::size_t at = again.find("\x1b]4;"); at != std::string::npos;
       at = again.find("\x1b]4;", at + 1)) {
    ++osc;
    last = at;
  }
  EXPECT_EQ(osc, 16);
  EXPECT_LT(last, again.find("\x1b[2J"));
}

TEST(ScreenWriter, TheShellLineGoesBelowThePictureOrAfterTheCursorRow) {
  struct Case {
    const char* what;
    int rows;
    int cursor_row;   // the program's cursor, 0-based picture row
    int written_row;  // a row with text on it, -1 none
    int row;          // the shell's line, 0-based terminal row
  } cases[] = {
      {"taller: below the centred picture", 28, 23, 24, 1 + 25},
      {"one row to spare: on it", 26, 23, -1, 25},
      {"exactly 25 rows: the row after the cursor's", 25, 23, 22, 24},
      {"exactly 25 rows, the cursor higher up", 25, 10, 10, 11},
      {"exactly 25 rows, text below the cursor: scrolled in", 25, 10, 24, 25},
      {"exactly 25 rows, the cursor on the last row: scrolled in", 25, 24, -1, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s(ColourDepth::kTrue, 80, c.rows);
    s.m.cursor_y = c.cursor_row;
    if (c.written_row >= 0) s.Put(5, c.written_row, 'x', 0x07);
    s.Frame();
    EXPECT_EQ(s.writer.RowBelowPicture(), c.row);
  }
}

namespace {

// The colours of a cell's four quarters (top left, top right, bottom left, bottom right)
// as a terminal shows glyph (UTF-8) in fg on bg; only the blank and the block glyphs.
std::array<Emitted, 4> Quarters(const std::string& glyph, Emitted fg, Emitted bg) {
  if (glyph == " ") return {bg, bg, bg, bg};
  if (glyph == "\u2588") return {fg, fg, fg, fg};
  if (glyph == "\u2580") return {fg, fg, bg, bg};
  if (glyph == "\u2584") return {bg, bg, fg, fg};
  if (glyph == "\u258C") return {fg, bg, fg, bg};
  if (glyph == "\u2590") return {bg, fg, bg, fg};
  ADD_FAILURE() << "not a block: " << glyph;
  return {};
}

}  // namespace

TEST(ScreenWriter, BlocksShowTheirColoursAndAOneColourBlockNeedsNoGlyph) {
  struct Case {
    std::uint8_t ch, attr;
    bool glyph_sent;  // else a space in the block's colour
  } cases[] = {
      {0xDB, 0x1E, false}, {0xDB, 0x00, false}, {0xDF, 0x1E, true}, {0xDF, 0x11, false},
      {0xDC, 0x4F, true},  {0xDC, 0x44, false}, {0xDD, 0x2A, true}, {0xDE, 0x77, false},
  };
  for (ColourDepth depth : kDepths) {
    Screen s(depth);
    for (std::size_t i = 0; i < std::size(cases); ++i)
      s.Put(2 * static_cast<int>(i), 3, cases[i].ch, cases[i].attr);
    s.Frame();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(testing::Message()
                   << "depth " << int(depth) << " byte " << int(c.ch) << " attr " << int(c.attr));
      const auto& shown = s.model.at(2 * static_cast<int>(i), 3);
      // The terminal's colour of attribute colour k: what the cells carry, or in the
      // palette mode the slot.
      auto colour = [&](int k) {
        return depth == ColourDepth::kPalette ? static_cast<Emitted>(term::PaletteSlot(k))
                                              : term::Reduce(depth, vga::TextColourRgb(s.m, k));
      };
      EXPECT_EQ(Quarters(shown.glyph, shown.fg, shown.bg),
                Quarters(cp437::ToUtf8(c.ch), colour(c.attr & 15), colour(c.attr >> 4)));
      EXPECT_EQ(shown.glyph != " ", c.glyph_sent) << shown.glyph;
    }
  }
}

// A board terminal gets the bright colours as bold, and both colours from a reset.
TEST(ScreenWriter, BoardColoursAreAnsiAsBoardsSendIt) {
  Screen s(ColourDepth::k16, 80, 25, true);
  s.Frame();
  s.Put(10, 5, 'X', 0x1B);
  EXPECT_EQ(s.Frame(), "\x1b[6;11H\x1b[0;1;36;44mX");
  s.Put(11, 5, 'Y', 0x13);
  EXPECT_EQ(s.Frame(), "\x1b[0;36;44mY");
  s.Put(12, 5, 'Z', 0x13);
  EXPECT_EQ(s.Frame(), "Z");
  ASSERT_NO_FATAL_FAILURE(s.ExpectShown());
}
