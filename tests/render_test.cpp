// The picture of the text screen: glyph dots, colours through both palettes, the
// ninth dot column, blinking, the cursor and the preset row scan.
#include "console/render.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/blink.h"
#include "console/font.h"
#include "console/png.h"
#include "console/vga.h"

namespace {

using console::kPictureHeight;
using console::kPictureWidth;

// Every glyph the same: dots in the first and last of its eight columns on every line,
// and a full bar on line 3, so both ends of a cell and one scan line can be told apart.
console::Font TestFont() {
  console::Font f;
  for (auto& g : f.glyph) {
    g.fill(0x81);
    g[3] = 0xFF;
  }
  return f;
}

struct Fixture : ::testing::Test {
  void SetUp() override {
    m = std::make_unique<vga::Machine>();
    vga::Reset(*m, 0);
    m->crtc[0x0A] = 0x20;  // no cursor unless a test wants one
    pic.assign(kPictureWidth * kPictureHeight, 0);
  }
  void Put(int col, int row, std::uint8_t ch, std::uint8_t attr) {
    m->mem[row * 160 + col * 2] = ch;
    m->mem[row * 160 + col * 2 + 1] = attr;
  }
  void Render(std::int64_t frame = 0) { console::RenderFrame(*m, font, frame, pic.data()); }
  std::uint32_t At(int x, int y) const { return pic[y * kPictureWidth + x]; }

  std::unique_ptr<vga::Machine> m;
  console::Font font = TestFont();
  std::vector<std::uint32_t> pic;
};

constexpr std::uint32_t kBlue = 0x0000AA;    // colour 1, DAC 1
constexpr std::uint32_t kYellow = 0xFFFF55;  // colour 14, DAC 62
constexpr std::uint32_t kBlack = 0x000000;

TEST_F(Fixture, CellDotsTakeForegroundAndBackground) {
  Put(2, 3, 'A', 0x1E);
  Render();
  int x0 = 2 * 9, y0 = 3 * 16;
  EXPECT_EQ(At(x0, y0), kYellow);          // first dot column
  EXPECT_EQ(At(x0 + 1, y0), kBlue);        // inside
  EXPECT_EQ(At(x0 + 7, y0), kYellow);      // eighth column
  EXPECT_EQ(At(x0 + 8, y0), kBlue);        // ninth: background for a letter
  EXPECT_EQ(At(x0 + 4, y0 + 3), kYellow);  // the bar line
  EXPECT_EQ(At(x0 + 8, y0 + 3), kBlue);
  EXPECT_EQ(At(x0 - 1, y0), kBlack);  // the neighbour is untouched (mode set: blank, 07h)
}

TEST_F(Fixture, NinthColumnRepeatsTheEighthOnlyForLineDrawing) {
  const struct {
    std::uint8_t ch;
    bool repeats;
  } cases[] = {{0xBF, false}, {0xC0, true}, {0xC4, true}, {0xDF, true}, {0xE0, false}};
  for (const auto& c : cases) {
    Put(10, 5, c.ch, 0x1E);
    Render();
    EXPECT_EQ(At(10 * 9 + 8, 5 * 16 + 1), c.repeats ? kYellow : kBlue) << int{c.ch};
  }
}

TEST_F(Fixture, ColoursGoThroughAttributePaletteDacAndPelMask) {
  Put(0, 0, 'A', 0x1E);
  m->attr_palette[14] = 200;
  m->dac[200][0] = 63;
  m->dac[200][1] = 0;
  m->dac[200][2] = 32;
  Render();
  EXPECT_EQ(At(0, 0), 0xFF0082u);
  m->pel_mask = 0x0F;  // 200 & 0Fh = 8, the EGA set's dark blue
  Render();
  EXPECT_EQ(At(0, 0), 0x000055u);
  EXPECT_EQ(At(1, 0), kBlue);
}

TEST_F(Fixture, BlinkingForegroundAndIntenseBackground) {
  Put(0, 0, 'A', 0x9E);  // blink, background 1, yellow
  Render(0);
  EXPECT_EQ(At(0, 0), kYellow);
  Render(15);
  EXPECT_EQ(At(0, 0), kYellow);
  Render(16);
  EXPECT_EQ(At(0, 0), kBlue);
  EXPECT_EQ(At(1, 0), kBlue);
  Render(32);
  EXPECT_EQ(At(0, 0), kYellow);
  m->blink_enabled = false;  // bit 7 is background intensity then: colour 9, DAC 57
  Render(16);
  EXPECT_EQ(At(0, 0), kYellow);
  EXPECT_EQ(At(1, 0), 0x5555FFu);
}

TEST_F(Fixture, CursorCoversItsScanLinesAndBlinks) {
  Put(5, 7, ' ', 0x1E);
  m->cursor_x = 5;
  m->cursor_y = 7;
  m->crtc[0x0A] = 0x0D;
  m->crtc[0x0B] = 0x0E;
  int x0 = 5 * 9, y0 = 7 * 16;
  Render(0);
  EXPECT_EQ(At(x0 + 1, y0 + 12), kBlue);
  EXPECT_EQ(At(x0 + 1, y0 + 13), kYellow);
  EXPECT_EQ(At(x0 + 8, y0 + 14), kYellow);
  EXPECT_EQ(At(x0 + 1, y0 + 15), kBlue);
  Render(8);
  EXPECT_EQ(At(x0 + 1, y0 + 13), kBlue);
  Render(16);
  EXPECT_EQ(At(x0 + 1, y0 + 13), kYellow);
  m->crtc[0x0A] = 0x2D;  // bit 5: off
  Render(0);
  EXPECT_EQ(At(x0 + 1, y0 + 13), kBlue);
}

TEST_F(Fixture, PresetRowScanRaisesThePictureOverMemoryRow26) {
  Put(0, 0, 'A', 0x1E);
  Put(0, 25, 'A', 0x4F);  // offset 0FA0h: red background, white
  Render();
  EXPECT_EQ(At(4, 3), kYellow);   // bar line of row 1
  EXPECT_EQ(At(4, 399), kBlack);  // row 25, blank
  m->crtc[0x08] = 3;
  Render();
  EXPECT_EQ(At(4, 0), kYellow);  // the bar is now the top line
  EXPECT_EQ(At(4, 1), kBlue);
  EXPECT_EQ(At(4, 397), 0xAA0000u);  // bottom three lines: row 26, lines 0..2
  EXPECT_EQ(At(0, 397), 0xFFFFFFu);
  EXPECT_EQ(At(4, 396), kBlack);  // line 15 of row 25
}

// Redrawing only what changed gives the picture a whole redraw gives. The screen:
// every cell its own glyph and colours, some blinking; a font whose glyphs all differ.
struct Changes : ::testing::Test {
  void SetUp() override {
    m = std::make_unique<vga::Machine>();
    vga::Reset(*m, 0);
    for (int i = 0; i < 256; ++i)
      for (int y = 0; y < 16; ++y) font.glyph[i][y] = static_cast<std::uint8_t>(i * 7 + y * 31);
    for (int r = 0; r < console::kPictureRows; ++r) {
      for (int c = 0; c < 80; ++c) {
        m->mem[r * 160 + c * 2] = static_cast<std::uint8_t>(r * 80 + c);
        m->mem[r * 160 + c * 2 + 1] = static_cast<std::uint8_t>((r * 13 + c) & 0x7F);
      }
    }
    m->mem[12 * 160 + 41] |= 0x80;  // one blinking cell, on row 13
    m->cursor_x = 30;
    m->cursor_y = 3;
  }
  std::unique_ptr<vga::Machine> m;
  console::Font font;
};

TEST_F(Changes, RedrawnRowsMatchAWholePicture) {
  using Change = std::function<void(vga::Machine&)>;
  struct Case {
    const char* what;
    Change change;
    std::int64_t frame;  // the first picture is of frame 1
    console::Lines lines;
    Change before = [](vga::Machine&) {};  // the machine for the first picture
  };
  auto scrolled = [](vga::Machine& v) { v.crtc[0x08] = 4; };
  auto scrolled_past_a_row = [](vga::Machine& v) { v.crtc[0x08] = 20; };
  // Bright white (colour 15, DAC 63) only on row 9.
  auto white_on_row_9 = [](vga::Machine& v) {
    for (int i = 1; i < console::kPictureRows * 160; i += 2) v.mem[i] &= 0x77;
    for (int c = 0; c < 80; ++c) v.mem[8 * 160 + c * 2 + 1] = 0x1F;
  };
  const console::Lines all{0, 400}, none{};
  const Case cases[] = {
      {"nothing", [](vga::Machine&) {}, 1, none},
      {"a frame later, no blink turned", [](vga::Machine&) {}, 5, none},
      {"one character", [](vga::Machine& v) { v.mem[5 * 160 + 20] = 'x'; }, 1, {80, 96}},
      {"one attribute", [](vga::Machine& v) { v.mem[5 * 160 + 21] ^= 0x11; }, 1, {80, 96}},
      {"a cell written with what it holds",
       [](vga::Machine& v) { v.mem[5 * 160 + 20] = static_cast<std::uint8_t>(5 * 80 + 10); }, 1,
       none},
      {"two rows apart",
       [](vga::Machine& v) {
         v.mem[2 * 160] = 1;
         v.mem[9 * 160 + 158] = 1;
       },
       1,
       {32, 160}},
      {"the last visible row", [](vga::Machine& v) { v.mem[24 * 160 + 2] = 0; }, 1, {384, 400}},
      {"the 26th row, out of sight", [](vga::Machine& v) { v.mem[25 * 160 + 2] = 0; }, 1, none},
      {"the 26th row under a preset row scan",
       [](vga::Machine& v) { v.mem[25 * 160 + 2] = 0; },
       1,
       {396, 400},
       scrolled},
      {"the first row under a preset row scan",
       [](vga::Machine& v) { v.mem[2] = 0; },
       1,
       {0, 12},
       scrolled},
      {"the 26th row under a preset row scan of 20",
       [](vga::Machine& v) { v.mem[25 * 160 + 2] = 0; },
       1,
       {380, 396},
       scrolled_past_a_row},
      {"the 27th row under a preset row scan of 20",
       [](vga::Machine& v) { v.mem[26 * 160 + 2] = 0; },
       1,
       {396, 400},
       scrolled_past_a_row},
      {"the 28th row, never shown", [](vga::Machine& v) { v.mem[27 * 160 + 2] = 0; }, 1, none,
       [](vga::Machine& v) { v.crtc[0x08] = 31; }},
      {"a DAC entry in use (a fade step)", [](vga::Machine& v) { v.dac[7][1] = 10; }, 1, all},
      {"a DAC entry no colour uses", [](vga::Machine& v) { v.dac[100][0] = 63; }, 1, none},
      {"a DAC entry and a cell",
       [](vga::Machine& v) {
         v.dac[7][1] = 10;
         v.mem[5 * 160 + 20] = 'x';
       },
       1, all},
      {"the DAC entry of a colour one row shows",
       [](vga::Machine& v) { v.dac[63][2] = 7; },
       1,
       {128, 144},
       white_on_row_9},
      {"that DAC entry and a cell on another row",
       [](vga::Machine& v) {
         v.dac[63][2] = 7;
         v.mem[2 * 160 + 4] = 'x';
       },
       1,
       {32, 144},
       white_on_row_9},
      {"a fade step of every entry but black",
       [](vga::Machine& v) {
         for (int e = 1; e < 64; ++e)
           for (auto& c : v.dac[e]) c = static_cast<std::uint8_t>(c > 0 ? c - 1 : 0);
       },
       1,
       {128, 144},
       [](vga::Machine& v) {
         for (int i = 1; i < console::kPictureRows * 160; i += 2) v.mem[i] = 0x00;
         for (int c = 0; c < 80; ++c) v.mem[8 * 160 + c * 2 + 1] = 0x0E;
       }},
      {"the attribute palette", [](vga::Machine& v) { v.attr_palette[3] = 9; }, 1, all},
      {"the attribute palette entry of a colour one row shows",
       [](vga::Machine& v) { v.attr_palette[15] = 9; },
       1,
       {128, 144},
       white_on_row_9},
      {"the pel mask", [](vga::Machine& v) { v.pel_mask = 0x0F; }, 1, all},
      {"a pel mask that leaves every colour as it was", [](vga::Machine& v) { v.pel_mask = 0x3F; },
       1, none},
      {"blink turned off", [](vga::Machine& v) { v.blink_enabled = false; }, 1, all},
      {"the preset row scan", [](vga::Machine& v) { v.crtc[0x08] = 5; }, 1, all},
      {"the cursor blinks off", [](vga::Machine&) {}, 8, {48, 64}},
      {"the cursor moves down four rows", [](vga::Machine& v) { v.cursor_y = 7; }, 1, {48, 128}},
      {"the cursor moves along its row", [](vga::Machine& v) { v.cursor_x = 31; }, 1, {48, 64}},
      {"the cursor is hidden", [](vga::Machine& v) { v.crtc[0x0A] = 0x2D; }, 1, {48, 64}},
      {"the cursor changes shape", [](vga::Machine& v) { v.crtc[0x0A] = 0x02; }, 1, {48, 64}},
      {"the character blink turns", [](vga::Machine&) {}, 16, {192, 208}},
      {"the blink turns with the cursor hidden",
       [](vga::Machine& v) { v.crtc[0x0A] = 0x20; },
       16,
       {48, 208}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.before(*m);
    std::vector<std::uint32_t> pic(kPictureWidth * kPictureHeight);
    console::Drawn drawn;
    const console::Lines first = console::RenderChanges(*m, font, 1, pic.data(), drawn);
    EXPECT_EQ(first.first, 0);
    EXPECT_EQ(first.last, 400);
    c.change(*m);
    const console::Lines got = console::RenderChanges(*m, font, c.frame, pic.data(), drawn);
    EXPECT_EQ(got.first, c.lines.first);
    EXPECT_EQ(got.last, c.lines.last);
    std::vector<std::uint32_t> whole(pic.size());
    console::RenderFrame(*m, font, c.frame, whole.data());
    std::size_t i = 0;
    while (i < pic.size() && pic[i] == whole[i]) ++i;
    EXPECT_EQ(i, pic.size()) << "first wrong dot at line " << i / kPictureWidth;
    // Nothing left to redraw after that.
    EXPECT_TRUE(console::RenderChanges(*m, font, c.frame, pic.data(), drawn).empty());
  }
}

// With blinking off, bit 7 is a bright background that no blink turn touches; without
// a cursor nothing else changes either.
TEST_F(Changes, BlinkTurnsLeaveBrightBackgroundsAlone) {
  m->crtc[0x0A] = 0x20;
  m->blink_enabled = false;
  for (int r = 0; r < console::kPictureRows; ++r)
    for (int c = 0; c < 80; c += 3) m->mem[r * 160 + c * 2 + 1] |= 0x80;
  std::vector<std::uint32_t> pic(kPictureWidth * kPictureHeight);
  console::Drawn drawn;
  console::RenderChanges(*m, font, 0, pic.data(), drawn);
  for (std::int64_t frame : {8, 16, 24, 32, 40})
    EXPECT_TRUE(console::RenderChanges(*m, font, frame, pic.data(), drawn).empty()) << frame;
}

// What can blink on its own is looked for on every memory row a preset row scan can
// bring into the picture, and no further.
TEST(Blink, CellsAreLookedForOnEveryRowAPictureCanShow) {
  const struct {
    int row;
    bool seen;
  } cases[] = {{0, true}, {24, true}, {25, true}, {26, true}, {27, false}};
  auto m = std::make_unique<vga::Machine>();
  for (const auto& c : cases) {
    vga::Reset(*m, 0);
    m->mem[c.row * 160 + 79 * 2 + 1] = 0x87;
    EXPECT_EQ(console::AnyBlinkingCell(*m), c.seen) << "row index " << c.row;
    m->blink_enabled = false;
    EXPECT_FALSE(console::AnyBlinkingCell(*m)) << "row index " << c.row;
  }
}

TEST(Png, HoldsThePixelsItWasGiven) {
  const std::uint32_t rgb[] = {0x123456, 0xABCDEF, 0x000000, 0xFFFFFF, 0x7F0001, 0x00FF00};
  std::string png = console::EncodePng(3, 2, rgb);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\3\0\0\0\2", 8));
  std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  auto len = static_cast<uLong>(static_cast<unsigned char>(png[idat - 2]) << 8 |
                                static_cast<unsigned char>(png[idat - 1]));
  std::vector<Bytef> raw(64);
  uLongf raw_len = static_cast<uLongf>(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(&png[idat + 4]), len),
            Z_OK);
  const std::vector<Bytef> want = {0, 0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF, 0, 0,    0,
                                   0, 0xFF, 0xFF, 0xFF, 0x7F, 0,    1,    0, 0xFF, 0};
  EXPECT_EQ(std::vector<Bytef>(raw.begin(), raw.begin() + static_cast<long>(raw_len)), want);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(&png[idat]), static_cast<uInt>(len + 4));
  std::size_t at = idat + 4 + len;
  std::uint32_t stored = 0;
  for (int k = 0; k < 4; ++k) stored = stored << 8 | static_cast<unsigned char>(png[at + k]);
  EXPECT_EQ(stored, crc);
}

// A PSF2 font of two 8x16 glyphs: glyph 1 is mapped to "A" and to the block U+2588.
std::string TinyPsf2(std::uint32_t height = 16) {
  std::string d;
  auto le32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) d += static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  le32(0x864AB572u);
  le32(0);
  le32(32);
  le32(1);  // has a Unicode table
  le32(256);
  le32(height);
  le32(height);
  le32(8);
  for (int g = 0; g < 256; ++g)
    for (std::uint32_t y = 0; y < height; ++y) d += static_cast<char>(g == 1 ? 0x3C : 0);
  for (int g = 0; g < 256; ++g) {
    if (g == 0) d += ' ';
    if (g == 1) d += "A\xE2\x96\x88";
    d += '\xFF';
  }
  return d;
}

TEST(Font, GlyphsAreFoundThroughTheUnicodeTable) {
  console::Font f;
  std::string err;
  ASSERT_TRUE(console::ParsePsf(TinyPsf2(), f, err)) << err;
  EXPECT_EQ(f.glyph['A'][5], 0x3C);
  EXPECT_EQ(f.glyph[0xDB][5], 0x3C);  // █
  EXPECT_EQ(f.glyph['B'][5], 0);
  // Found: A and █; blank whatever the font says: bytes 0 and 20h; FFh falls back to
  // the space glyph.
  EXPECT_EQ(f.missing, 251);
  EXPECT_FALSE(console::ParsePsf(TinyPsf2(14), f, err));
  EXPECT_NE(err.find("16"), std::string::npos) << err;
  EXPECT_FALSE(console::ParsePsf("not a font at all", f, err));
}

TEST(Font, TheDebianConsoleFontHasEveryCodePage437Glyph) {
  console::Font f;
  std::string err;
  if (!console::LoadFont(console::kDefaultFontPath, f, err))
    GTEST_SKIP() << console::kDefaultFontPath << ": " << err << " (package console-data)";
  EXPECT_EQ(f.missing, 0);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(f.glyph[0xDB][y], 0xFF) << y;  // full block
  EXPECT_EQ(f.glyph[0xDF][0], 0xFF);                                    // upper half
  EXPECT_EQ(f.glyph[0xDF][15], 0x00);
  EXPECT_EQ(f.glyph[0xC4][0], 0x00);  // ─: a line somewhere in the middle, end to end
  bool line = false;
  for (int y = 0; y < 16; ++y) line |= f.glyph[0xC4][y] == 0xFF;
  EXPECT_TRUE(line);
}

}  // namespace
