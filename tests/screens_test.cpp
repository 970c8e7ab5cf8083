// The seven stored screens: what the program writes over them must find its place
// free, the fixed texts must stand where the pages expect them, and every header must
// be exactly what its readable source generates.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "screens/APPLY.h"
#include "screens/APPLY2.h"
#include "screens/APPLY3.h"
#include "screens/APPLY4.h"
#include "screens/APPLY5.h"
#include "screens/APPLY6.h"
#include "screens/APPLY7.h"
#include "tools/screenart.h"

namespace {

// Pairs a screen's name with its compiled array. The pointer owns nothing: the arrays come from
// the included headers and outlive every test.
struct Image {
  const char* name;
  const std::uint8_t* cells;
};

// The list Cells searches and the signature test walks. A screen listed in screenart::kScreens
// needs an entry here too, or the comparison of its header with its source stops at the null
// check.
const Image kImages[] = {
    {"IMAGEDATA", IMAGEDATA},   {"IMAGEDATA2", IMAGEDATA2}, {"IMAGEDATA3", IMAGEDATA3},
    {"IMAGEDATA4", IMAGEDATA4}, {"IMAGEDATA6", IMAGEDATA6}, {"IMAGEDATA8", IMAGEDATA8},
    {"IMAGEDATA9", IMAGEDATA9},
};

// Linear search by exact name, giving nullptr for an unknown one. ExpectText and the header test
// check for that; the blank and frame tests index the result at once, so the names they pass must
// stand in kImages.
const std::uint8_t* Cells(const std::string& name) {
  for (const Image& i : kImages)
    if (name == i.name) return i.cells;
  return nullptr;
}

// UTF-8 as the screen holds it: one code page 437 byte per glyph.
std::string Bytes(const std::string& utf8) {
  std::string out;
  // The loop has no increment because NextUtf8 moves i past the sequence it decodes. "φ" is two
  // bytes in UTF-8 but adds one byte to the result, so the result's length equals the number of
  // screen cells.
  for (std::size_t i = 0; i < utf8.size();) {
    long c = cp437::NextUtf8(utf8, i);
    // A malformed sequence and a glyph without a code page 437 byte both end as a negative b. The
    // expectation then fails but the loop goes on and still appends a byte, so later columns keep
    // their places.
    int b = c < 0 ? -1 : cp437::FromUnicode(static_cast<char32_t>(c));
    EXPECT_GE(b, 0) << "no cp437 glyph in " << utf8;
    out += static_cast<char>(b);
  }
  return out;
}

// Columns and rows count from 1, and each cell is two bytes, character first and attribute second.
// Column 9 of row 13 is cell 12 * 80 + 8 = 968, so its character is byte 1936 and its attribute
// byte 1937. Nothing checks the range: column 81 reads the first cell of the next row.
std::uint8_t Char(const std::uint8_t* s, int col, int row) {
  return s[((row - 1) * 80 + col - 1) * 2];
}
std::uint8_t Attr(const std::uint8_t* s, int col, int row) {
  return s[((row - 1) * 80 + col - 1) * 2 + 1];
}

// Always 80 bytes, blanks included, so an index in the string is the column minus one.
std::string Row(const std::uint8_t* s, int row) {
  std::string r;
  for (int col = 1; col <= 80; ++col) r += static_cast<char>(Char(s, col, row));
  return r;
}

// Binary mode keeps the line ends as they are on disk, which the exact header comparison relies
// on. A file that can't be opened gives an empty string and no error of its own.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// attr -1: any colour; otherwise the attribute every cell of the text carries.
struct Text {
  // An empty name is used only in kClosing, where it stands for both closing screens.
  const char* image;
  // The cell of the first glyph, counted from 1.
  int col, row;
  const char* text;
  int attr;
};

// A line that changes colour is split into one entry per colour. In row 19 the bracket is at
// column 31, the 17 glyphs of the text fill 32 to 48, and the closing bracket follows at 49.
// Moving such a line means moving all its parts.
const Text kTexts[] = {
    {"IMAGEDATA3", 9, 13, "TaLVoX.", -1},
    {"IMAGEDATA3", 64, 13, ".TaLVoX", -1},
    {"IMAGEDATA3", 33, 17, "CHooSe_aN_oPT¡oN", -1},
    {"IMAGEDATA3", 31, 19, "[", 0x03},
    {"IMAGEDATA3", 32, 19, "WHaT'S TaLVoX ?¿?", 0x08},
    {"IMAGEDATA3", 49, 19, "]", 0x03},
    {"IMAGEDATA3", 26, 20, "aPPLy aZ [", 0x03},
    {"IMAGEDATA3", 36, 20, "CoDeR", 0x08},
    {"IMAGEDATA3", 41, 20, "] [", 0x03},
    {"IMAGEDATA3", 44, 20, "DiSTRo.Hq", 0x08},
    {"IMAGEDATA3", 53, 20, "]", 0x03},
    {"IMAGEDATA3", 29, 22, "«PReSs_YaR_CuRSoR_KeyZ»", -1},
    {"IMAGEDATA6", 60, 22, "Cya, K~z", 0x07},
    {"IMAGEDATA8", 56, 13, ".TaLVoX.kORp.", -1},
    {"IMAGEDATA8", 7, 18, "THnX FφR YαR ¡NTεRεSt ¡N", -1},
    {"IMAGEDATA8", 25, 20, "uPLφαD YαR αPPly Tφ THε", -1},
    {"IMAGEDATA8", 11, 21, "WφRlD HεαDQuαRTεR := '", -1},
    {"IMAGEDATA8", 32, 23, "Sεε Yα ...", -1},
    {"IMAGEDATA8", 23, 24, "[RεTuRN¡N' 2 THα RεαL WφRlD]", -1},
};

// The closing screens' lines, in light grey; the first five are in both.
const Text kClosing[] = {
    {"", 15, 15, "OKαy ... DφNε ! THαNXx FφR YαR ¡NTεRεSt ¡N .TaLVoX.", 0x07},
    {"", 14, 16, "Sφ NφW uPPlφαDε THα F¡Lε [xxx-αpp.tVx] Tφ THα SySφP φF", 0x07},
    {"", 16, 17, "THα WhQ αNd TεLl H¡M αBφuT YαR αPPl¡CαT¡φN DεMαNd", 0x07},
    {"", 17, 19, "THεSε ¡NFφRMαT¡φNz αRε STR¡CTly CφNF¡DεNT¡αL αNd", 0x07},
    {"", 25, 20, "WφN'T ¡n αNy CαSε Bε D¡SClφSε !", 0x07},
    {"IMAGEDATA4", 17, 22, "αNd DφN't 4Gεt Tφ PαCk SφMε εXαMPLεz φF YαR WφRk", 0x07},
    {"IMAGEDATA4", 20, 23, "W¡Th THα FφRM Sφ Wε CαN εVαLuαTε YφU ! :>", 0x07},
    {"IMAGEDATA9", 16, 22, "Wε'Rε LφφK¡N' FφR BφαRd MεMBαZ ¡n THα WHφLε WφRLd", 0x07},
    {"IMAGEDATA9", 12, 23, "αPPly αZ hQ ¡F THεRε'z Nφ φNε Yεt, Yα'Ll Bε TαKεN 4 SuRε !", 0x07},
};

void ExpectText(const std::string& image, const Text& t) {
  const std::uint8_t* s = Cells(image);
  // A fatal assertion leaves only this function, so the calling loop still checks the remaining
  // texts.
  ASSERT_NE(s, nullptr) << image;
  std::string want = Bytes(t.text);
  std::string got;
  // Reads as many cells as the text has glyphs, not UTF-8 bytes, which is why the text is
  // converted first.
  for (std::size_t k = 0; k < want.size(); ++k)
    got += static_cast<char>(Char(s, t.col + static_cast<int>(k), t.row));
  EXPECT_EQ(got, want) << image << " column " << t.col << ", row " << t.row;
  if (t.attr < 0) return;
  // Colours are compared cell by cell, so a failure names the exact column.
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_EQ(Attr(s, t.col + static_cast<int>(k), t.row), t.attr)
        << image << " column " << t.col + static_cast<int>(k) << ", row " << t.row;
}

TEST(Screens, FixedTextsStandWhereThePagesExpectThem) {
  for (const Text& t : kTexts) ExpectText(t.image, t);
  for (const Text& t : kClosing) {
    // Entries without a name are checked against both closing screens, so a shared line can't
    // drift in one of them.
    if (*t.image) {
      ExpectText(t.image, t);
    } else {
      ExpectText("IMAGEDATA4", t);
      ExpectText("IMAGEDATA9", t);
    }
  }
}

// Cells the program writes on: blank, and on black so the text written there (which
// sets only its foreground) shows as the pages mean it. attr -1: any black background.
struct Zone {
  const char* image;
  // Both ends are inclusive: 14 to 49 is 36 cells.
  int row, from, to;
  int attr;
};

const Zone kZones[] = {
    {"IMAGEDATA3", 15, 14, 49, -1},  // title marquee
    {"IMAGEDATA6", 25, 27, 52, -1},  // continue prompt
    {"IMAGEDATA4", 25, 27, 52, -1}, {"IMAGEDATA9", 25, 27, 52, -1},
    {"IMAGEDATA8", 8, 59, 72, -1},   // version text
    {"IMAGEDATA8", 22, 67, 77, -1},  // credit sweeps
    {"IMAGEDATA8", 23, 66, 74, -1},
};

TEST(Screens, CellsThePagesWriteOnAreBlank) {
  auto blank = [](const char* image, int row, int from, int to, int attr) {
    const std::uint8_t* s = Cells(image);
    for (int col = from; col <= to; ++col) {
      EXPECT_EQ(Char(s, col, row), 0x20) << image << " column " << col << ", row " << row;
      if (attr < 0) {
        // The high four bits of an attribute hold the background and the blink bit. 0x0F passes,
        // being white on black, while 0x17 leaves 0x10 and fails.
        EXPECT_EQ(Attr(s, col, row) & 0xF0, 0) << image << " column " << col << ", row " << row;
      } else {
        // Here the foreground must match too, not just the background.
        EXPECT_EQ(Attr(s, col, row), attr) << image << " column " << col << ", row " << row;
      }
    }
  };
  for (const Zone& z : kZones) blank(z.image, z.row, z.from, z.to, z.attr);
  // The form pages' labels and fields, and everything the row scroll brings up.
  for (int row = 12; row <= 25; ++row) {
    // Columns 3 to 78 are the inside of the frame, whose sides stand at 2 and 79. The two form
    // screens differ in the attribute they need, so each is checked with its own.
    blank("IMAGEDATA", row, 3, 78, 0x08);
    blank("IMAGEDATA2", row, 3, 78, 0x0F);
  }
}

TEST(Screens, FramesStandWhereThePagesLeaveRoomForThem) {
  // 0xB3 to 0xDA is the run of line and corner glyphs in code page 437.
  auto is_frame = [](std::uint8_t c) { return c >= 0xB3 && c <= 0xDA; };
  for (const char* image : {"IMAGEDATA", "IMAGEDATA2"}) {
    const std::uint8_t* s = Cells(image);
    // This pass accepts any frame glyph and names the column that has none; the comparison below
    // then demands the exact glyphs.
    for (int col = 2; col <= 79; ++col)
      EXPECT_TRUE(is_frame(Char(s, col, 10))) << image << " column " << col << ", row 10";
    // One corner at each end of the top edge, above the sides.
    std::string edge = "╔";
    // 76 bars and two corners make 78 glyphs, the width of columns 2 to 79. In the row string
    // those columns start at index 1, hence substr(1, 78).
    for (int col = 3; col <= 78; ++col) edge += "═";
    edge += "╗";
    EXPECT_EQ(Row(s, 10).substr(1, 78), Bytes(edge)) << image;
    for (int row = 11; row <= 25; ++row) {
      EXPECT_TRUE(is_frame(Char(s, 2, row))) << image << " row " << row;
      EXPECT_TRUE(is_frame(Char(s, 79, row))) << image << " row " << row;
    }
  }
  for (const char* image : {"IMAGEDATA4", "IMAGEDATA9"}) {
    const std::uint8_t* s = Cells(image);
    // The closing screens have a narrower frame, with sides at columns 4 and 77, and only the
    // sides are checked here.
    for (int row = 14; row <= 25; ++row) {
      EXPECT_TRUE(is_frame(Char(s, 4, row))) << image << " row " << row;
      EXPECT_TRUE(is_frame(Char(s, 77, row))) << image << " row " << row;
    }
  }
}

TEST(Screens, EveryImageIsSignedAndTheExitScreenNamesAFictionalBoard) {
  for (const Image& i : kImages) {
    // One row with the signature is enough; where it stands is left open.
    bool signed_ = false;
    for (int row = 1; row <= 25; ++row)
      signed_ |= Row(i.cells, row).find("K~z") != std::string::npos;
    EXPECT_TRUE(signed_) << i.name;
  }
  // 'name BbS -+- number', the number from the 555 range that is never given out.
  std::string whq = Row(IMAGEDATA8, 21).substr(32);  // behind the opening quote
  std::size_t close = whq.find('\'');
  ASSERT_NE(close, std::string::npos) << whq;
  std::string board = whq.substr(0, close);
  std::size_t sep = board.find(" BbS -+- ");
  ASSERT_NE(sep, std::string::npos) << board;
  // A separator at position 0 would mean an empty name.
  EXPECT_GT(sep, 0u);
  // Searching from the separator on keeps a 555 inside the board's name from counting as the
  // number.
  EXPECT_NE(board.find("555", sep), std::string::npos) << board;
  // Index 31 is column 32: the fixed text of row 18 ends at column 30 and one cell is left
  // between.
  EXPECT_NE(Row(IMAGEDATA8, 18).find(Bytes(".TaLVoX. !¡!"), 31), std::string::npos);
}

TEST(Screens, TheLetterEndsWithTheSignature) {
  std::string last;
  for (int row = 14; row <= 23; ++row) {
    std::string r = Row(IMAGEDATA6, row);
    // Each row that isn't blank overwrites the one before, so after the loop this holds the lowest
    // written row.
    if (r.find_first_not_of(' ') != std::string::npos) last = r;
    for (int col = 1; col <= 80; ++col) {
      if (Char(IMAGEDATA6, col, row) != 0x20) {
        EXPECT_EQ(Attr(IMAGEDATA6, col, row), 0x07) << "column " << col << ", row " << row;
      }
    }
  }
  std::size_t end = last.find_last_not_of(' ');
  // If all rows were blank, last is still empty and the search finds nothing, which ends the test
  // here.
  ASSERT_NE(end, std::string::npos);
  // The first substr cuts the trailing blanks and the second keeps the final eight characters, the
  // length of the signature.
  EXPECT_EQ(last.substr(0, end + 1).substr(end + 1 - 8), "Cya, K~z");
}

TEST(ScreenSources, EveryHeaderIsWhatItsSourceGenerates) {
  for (const auto& e : screenart::kScreens) {
    std::string src_name = std::string("screens/art/") + e.file + ".txt";
    std::string text = ReadFile(std::string(TVX_SOURCE_DIR) + "/" + src_name);
    screenart::Screen s;
    std::string err;
    // Fatal, because the comparisons below would mean nothing on a screen that was not parsed.
    ASSERT_TRUE(screenart::ParseSource(text, s, err)) << src_name << ": " << err;
    EXPECT_EQ(s.image, e.image) << src_name;
    const std::uint8_t* compiled = Cells(e.image);
    ASSERT_NE(compiled, nullptr);
    // Checks the bytes built into this test, while the comparison below checks the header's whole
    // text on disk, so a change outside the cell data is noticed as well.
    EXPECT_TRUE(std::equal(s.cells.begin(), s.cells.end(), compiled))
        << e.file << ".h differs from " << src_name << "; run tvx-art build";
    std::string header = ReadFile(std::string(TVX_SOURCE_DIR) + "/screens/" + e.file + ".h");
    EXPECT_EQ(header, screenart::FormatHeader(s, src_name))
        << e.file << ".h was edited by hand; edit " << src_name << " and run tvx-art build";
  }
}

// Writes a screen out and reads it back in both formats, the source text and the header, using
// contents that hold every byte value in both halves of a cell.
TEST(ScreenSources, EveryByteSurvivesTheRoundTrip) {
  screenart::Screen s;
  s.image = "IMAGEDATA5";
  s.title = "all bytes";
  for (int i = 0; i < screenart::kLength; i += 2) {
    // The cell number modulo 256, so 2000 cells go through all byte values at least seven times.
    s.cells[i] = static_cast<std::uint8_t>(i / 2);  // byte 0 and 20h and FFh included
    // Since 7 is odd, the attributes also take all 256 values. Cell 32 gets character 0x20 and
    // attribute 227, so the two halves of a cell rarely agree and a swap would show.
    s.cells[i + 1] = static_cast<std::uint8_t>(i / 2 * 7 + 3);
  }
  screenart::Screen back;
  std::string err;
  ASSERT_TRUE(screenart::ParseSource(screenart::FormatSource(s), back, err)) << err;
  EXPECT_EQ(back.image, s.image);
  EXPECT_EQ(back.title, s.title);
  EXPECT_TRUE(back.cells == s.cells);
  ASSERT_TRUE(screenart::ParseHeader(screenart::FormatHeader(s, "x.txt"), back, err)) << err;
  EXPECT_EQ(back.image, s.image);
  EXPECT_EQ(back.title, s.title);
  EXPECT_TRUE(back.cells == s.cells);
}

TEST(ScreenSources, BrokenSourcesAreRefusedWithTheLine) {
  screenart::Screen s;
  s.image = "IMAGEDATA3";
  for (int i = 0; i < screenart::kLength; i += 2) {
    // With one byte per glyph, a byte offset in a glyph row is also a cell offset. The edits below
    // depend on that.
    s.cells[i] = 0x20;  // one byte a cell in the glyph rows
    s.cells[i + 1] = 0x07;
  }
  const std::string good = screenart::FormatSource(s);
  std::string err;
  // The unbroken source has to parse first; otherwise the refusals below could have some other
  // cause.
  ASSERT_TRUE(screenart::ParseSource(good, s, err)) << err;

  // Gives the offset at which line n starts, counting from 1, by stepping over n - 1 line ends.
  // The text must have that many lines.
  auto line_of = [&](const std::string& text, int n) {
    std::size_t at = 0;
    for (int k = 1; k < n; ++k) at = text.find('\n', at) + 1;
    return at;
  };
  // Line 5 is "glyphs"; line 7 is the second glyph row.
  std::string narrow = good;
  // A glyph row is a bar, 80 cells and a bar. Offset 1 is the first cell, so one erased byte
  // leaves 79.
  narrow.erase(line_of(good, 7) + 1, 1);
  std::string no_bar = good;
  // Offset 81 is the closing bar, behind the opening bar and 80 cells.
  no_bar.erase(line_of(good, 7) + 80 + 1, 1);
  std::string bad_glyph = good;
  // Three bytes replace one, but they are a single glyph, so the row keeps its 80 cells and only
  // the glyph itself is wrong.
  bad_glyph.replace(line_of(good, 7) + 1, 1, "\xE2\x82\xAC");  // the euro sign is not in cp437
  std::string bad_digit = good;
  // Three characters for "fg" and its line end, then one for the row's bar, lead to the first
  // colour digit.
  bad_digit[good.find("fg\n") + 4] = 'G';
  std::string short_layer = good;
  // The distance between two line starts includes the line end, so the whole row goes and no empty
  // line stays behind.
  short_layer.erase(line_of(good, 7), line_of(good, 8) - line_of(good, 7));
  std::string no_bg = good.substr(0, good.find("bg\n"));
  std::string no_image = good;
  no_image.erase(good.find("image"), good.find('\n', good.find("image")) + 1 - good.find("image"));

  struct Case {
    const char* what;
    std::string text;
    // A part of the expected message. It shows that the source was refused for the intended reason
    // and not for another.
    const char* says;
  } cases[] = {
      {"a row of 79 cells", narrow, "79 cells"},
      {"a row without its closing bar", no_bar, "bar"},
      {"a glyph outside code page 437", bad_glyph, "cp437"},
      {"a colour that is no hex digit", bad_digit, "hex digit"},
      {"a layer of 24 rows", short_layer, "24 rows"},
      {"no background layer", no_bg, "three layers"},
      {"no image name", no_image, "image"},
  };
  for (const Case& c : cases) {
    screenart::Screen out;
    std::string why;
    EXPECT_FALSE(screenart::ParseSource(c.text, out, why)) << c.what;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
  }
  std::string header = screenart::FormatHeader(s, "x.txt");
  std::string cut = header;
  // Removes the first value with its comma, five characters, so 3999 of the 4000 bytes remain and
  // the message must give that count.
  cut.erase(cut.find("0x20,"), 5);
  screenart::Screen out;
  EXPECT_FALSE(screenart::ParseHeader(cut, out, err));
  EXPECT_NE(err.find("3999"), std::string::npos) << err;
}

}  // namespace
