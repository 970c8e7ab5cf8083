// The readable form of a stored screen and its generated C++ form, both ways.
//
// A screen source (screens/art/APPLYn.txt) is plain UTF-8 text:
//
//   ; comment lines start with a semicolon
//   image IMAGEDATA3
//   title main menu
//   glyphs
//   |<80 code page 437 glyphs>|     25 lines; "␀" (U+2400) stands for byte 0
//   fg
//   |<80 hex digits>|               25 lines, foreground colour of each cell
//   bg
//   |<80 hex digits>|               25 lines, background colour; 8..F set blink
//
// The bars keep editors from eating trailing blanks. The generated header is the
// exported form: the three size constants and the 4000-byte array.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/cp437.h"

namespace screenart {

// Converts an 80x25 text screen between three forms: a Screen in memory, the editable text source
// and the generated C++ header. ParseSource and ParseHeader fill a Screen from a whole text and
// report failure through their bool result and err; FormatSource and FormatHeader turn a Screen
// back into text. All four share one cell layout, so a Screen from either parser can go to either
// formatter. Nothing here opens files.
constexpr int kWidth = 80;
constexpr int kDepth = 25;
// Two bytes per cell, character then attribute. FormatHeader and several messages spell out 80, 25
// and 4000 as literals, so changing a dimension means changing those too.
constexpr int kLength = kWidth * kDepth * 2;

using Cells = std::array<std::uint8_t, kLength>;

struct Screen {
  std::string image;  // IMAGEDATA3
  std::string title;  // what the page is, for people
  // Cells run row by row: row r, column c, both from 0, has its character at (r * 80 + c) * 2 and
  // its attribute one byte later. Row 1, column 2 is at 164 and 165.
  Cells cells{};
};

// The seven screens: header file stem, array name, what it shows.
struct Entry {
  const char* file;
  const char* image;
  const char* title;
};
// File and array numbers part ways after APPLY4, so neither name can be computed from the other.
inline constexpr std::array<Entry, 7> kScreens = {{
    {"APPLY", "IMAGEDATA", "coder form"},
    {"APPLY2", "IMAGEDATA2", "board form"},
    {"APPLY3", "IMAGEDATA3", "main menu"},
    {"APPLY4", "IMAGEDATA4", "coder closing screen"},
    {"APPLY5", "IMAGEDATA6", "information page"},
    {"APPLY6", "IMAGEDATA8", "exit screen"},
    {"APPLY7", "IMAGEDATA9", "board closing screen"},
}};

// Byte 0 needs a visible glyph in the source: FormatSource writes this one, and ParseSource maps
// it back before asking the code page table.
constexpr char32_t kNulGlyph = 0x2400;

namespace detail {

// Gives -1 for any other character; ParseHeader relies on that to find the end of a hex number.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Drops one carriage return before each newline, so CRLF files parse like LF ones. A last line
// without a newline is kept, and a final newline adds no empty line.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// The text between the bars of a layer line.
inline bool Inner(const std::string& line, std::string& inner) {
  // Two characters are the minimum, or a lone bar would count as both the opening and the closing
  // one.
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return false;
  inner = line.substr(1, line.size() - 2);
  return true;
}

}  // namespace detail

// Reads a screen source; on failure err says where and why.
inline bool ParseSource(const std::string& text, Screen& out, std::string& err) {
  std::vector<std::string> lines = detail::Lines(text);
  // The fg and bg rows merge half a byte into what the cell already holds, so parsing must start
  // from zeroed cells. After a failure out may be partly filled.
  out = Screen{};
  enum Layer { kNone, kGlyphs, kFg, kBg };
  Layer layer = kNone;
  int row = 0;
  bool seen[4] = {};
  auto fail = [&](std::size_t n, const std::string& why) {
    err = "line " + std::to_string(n + 1) + ": " + why;
    return false;
  };
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    // Skipped inside a layer as well, without counting as a row.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] != '|') {
      // Any keyword ends the layer before it, which must be complete by then. The last layer has
      // no keyword after it and is tested below the loop.
      if (layer != kNone && row != kDepth)
        return fail(n, "layer has " + std::to_string(row) + " rows, not 25");
      std::string word = line.substr(0, line.find(' '));
      // Only one space is dropped after the keyword; further ones become part of the value.
      std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
      if (word == "image") {
        out.image = rest;
      } else if (word == "title") {
        out.title = rest;
      } else if (word == "glyphs" || word == "fg" || word == "bg") {
        layer = word == "glyphs" ? kGlyphs : word == "fg" ? kFg : kBg;
        if (seen[layer]) return fail(n, "second " + word + " layer");
        seen[layer] = true;
        row = 0;
      } else {
        return fail(n, "unknown keyword \"" + word + "\"");
      }
      continue;
    }
    if (layer == kNone) return fail(n, "layer row before glyphs, fg or bg");
    if (row == kDepth) return fail(n, "more than 25 rows in the layer");
    std::string inner;
    if (!detail::Inner(line, inner)) return fail(n, "row does not end with a bar");
    int col = 0;
    std::size_t i = 0;
    while (i < inner.size()) {
      // Tested before the cell is stored, since an 81st cell would land in the next row.
      if (col == kWidth) return fail(n, "row is wider than 80 cells");
      std::size_t at = (row * kWidth + col) * 2;
      if (layer == kGlyphs) {
        long c = cp437::NextUtf8(inner, i);
        // A failed decode and a glyph outside the code page both end as a negative b, so one test
        // covers them.
        int b = c == static_cast<long>(kNulGlyph) ? 0
                : c < 0                           ? -1
                                                  : cp437::FromUnicode(static_cast<char32_t>(c));
        if (b < 0) return fail(n, "column " + std::to_string(col + 1) + ": not a cp437 glyph");
        out.cells[at] = static_cast<std::uint8_t>(b);
      } else {
        int d = detail::HexDigit(inner[i++]);
        if (d < 0) return fail(n, "column " + std::to_string(col + 1) + ": not a hex digit");
        std::uint8_t& a = out.cells[at + 1];
        // Each layer replaces only its own half of the attribute, so the layers may come in any
        // order: fg 7 and bg 1 give 0x17 either way.
        a = layer == kFg ? static_cast<std::uint8_t>((a & 0xF0) | d)
                         : static_cast<std::uint8_t>((a & 0x0F) | (d << 4));
      }
      ++col;
    }
    if (col != kWidth) return fail(n, "row has " + std::to_string(col) + " cells, not 80");
    ++row;
  }
  if (layer != kNone && row != kDepth) {
    err = "last layer has " + std::to_string(row) + " rows, not 25";
    return false;
  }
  // Row counts have been tested by now, so a layer marked as seen is also a full one.
  if (!seen[kGlyphs] || !seen[kFg] || !seen[kBg]) {
    err = "needs all three layers: glyphs, fg and bg";
    return false;
  }
  // FormatHeader builds its identifiers from this name; a missing title is accepted.
  if (out.image.empty()) {
    err = "no image line";
    return false;
  }
  return true;
}

inline std::string FormatSource(const Screen& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string t;
  t += "; " + (s.title.empty() ? s.image : s.title) + ", 80x25 text screen.\n";
  t += "; glyphs: code page 437 as UTF-8, one per cell (\xE2\x90\x80 is byte 0).\n";
  t += "; fg, bg: one hex digit per cell; a bg digit of 8 or more sets blink.\n";
  t += "image " + s.image + "\n";
  if (!s.title.empty()) t += "title " + s.title + "\n";
  t += "glyphs\n";
  for (int r = 0; r < kDepth; ++r) {
    t += '|';
    for (int c = 0; c < kWidth; ++c) {
      std::uint8_t b = s.cells[(r * kWidth + c) * 2];
      cp437::AppendUtf8(t, b == 0 ? kNulGlyph : cp437::detail::kGlyph[b]);
    }
    t += "|\n";
  }
  // Shift 0 takes the low half for fg and 4 the high half for bg: attribute 0x1E writes E and 1.
  for (int shift : {0, 4}) {
    t += shift == 0 ? "fg\n" : "bg\n";
    for (int r = 0; r < kDepth; ++r) {
      t += '|';
      for (int c = 0; c < kWidth; ++c) t += kHex[(s.cells[(r * kWidth + c) * 2 + 1] >> shift) & 15];
      t += "|\n";
    }
  }
  return t;
}

// The exported array; source names the readable file it was made from.
inline std::string FormatHeader(const Screen& s, const std::string& source) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string& n = s.image;
  // The text must depend on the arguments alone, because Check compares it byte for byte with the
  // file on disk.
  std::string t;
  t += "// " + (s.title.empty() ? n : s.title) + ": generated by tvx-art from " + source +
       ".\n// Edit that file and run tvx-art build; changes made here are lost.\n";
  t += "#pragma once\n#include <cstdint>\n\n";
  t += "constexpr int " + n + "_WIDTH = 80;\n";
  t += "constexpr int " + n + "_DEPTH = 25;\n";
  t += "constexpr int " + n + "_LENGTH = 4000;\n\n";
  t += "// clang-format off\n";
  t += "inline constexpr std::uint8_t " + n + "[" + n + "_LENGTH] = {\n";
  for (int r = 0; r < kDepth; ++r) {
    t += "    // row " + std::to_string(r + 1) + "\n";
    // Sixteen bytes are eight cells, so the 160 bytes of a row fill exactly ten lines.
    for (int k = 0; k < kWidth * 2; k += 16) {
      t += "   ";
      for (int j = 0; j < 16; ++j) {
        std::uint8_t b = s.cells[r * kWidth * 2 + k + j];
        t += " 0x";
        t += kHex[b >> 4];
        t += kHex[b & 15];
        t += ',';
      }
      t += '\n';
    }
  }
  t += "};\n// clang-format on\n";
  return t;
}

// Reads an exported array back: the image name from the array declaration, the title
// from the first comment, then exactly 4000 byte values in hex, decimal or 'c' form.
inline bool ParseHeader(const std::string& text, Screen& out, std::string& err) {
  out = Screen{};
  if (text.rfind("// ", 0) == 0) {
    std::size_t end = text.find(": generated by");
    // The marker counts only on the first line; the 3 skips the slashes and the space.
    if (end != std::string::npos && end < text.find('\n')) out.title = text.substr(3, end - 3);
  }
  std::size_t decl = text.find("std::uint8_t ");
  if (decl == std::string::npos) {
    err = "no std::uint8_t array";
    return false;
  }
  // 13 is the length of the text searched for, trailing space included.
  std::size_t name = decl + 13;
  std::size_t bracket = text.find('[', name);
  std::size_t open = text.find('{', name);
  std::size_t close = text.find('}', name);
  if (bracket == std::string::npos || open == std::string::npos || close == std::string::npos ||
      close < open) {
    err = "array has no initialiser";
    return false;
  }
  out.image = text.substr(name, bracket - name);
  // FormatHeader puts the image name in the heading when there is no title, so this turns it back
  // into no title.
  if (out.title == out.image) out.title.clear();
  std::size_t count = 0;
  std::size_t i = open + 1;
  // With i below close, text[i + 1] is at most the closing brace and text[i + 2] at most the
  // string's terminating NUL, so both lookaheads stay in bounds.
  while (i < close) {
    char c = text[i];
    if (c == '/' && text[i + 1] == '/') {
      // Row comments contain digits and must be passed over before the number branches. The
      // newline itself is left for the whitespace branch.
      i = text.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    // Stays -1 for text that fits no form, which the range test below rejects along with values
    // such as 256.
    long v = -1;
    if (c == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      v = 0;
      i += 2;
      int digits = 0;
      for (int d; (d = detail::HexDigit(text[i])) >= 0; ++i, ++digits) v = v * 16 + d;
      if (digits == 0) v = -1;
    } else if (c >= '0' && c <= '9') {
      v = 0;
      for (; text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
    } else if (c == '\'' && text[i + 2] == '\'') {
      // Where char is signed, a character above 127 would turn negative without the cast and fail
      // the range test.
      v = static_cast<unsigned char>(text[i + 1]);
      i += 3;
    }
    if (v < 0 || v > 255) {
      err = "byte " + std::to_string(count) + ": not a byte value";
      return false;
    }
    // Tested before the store, so a 4001st value is reported and not written past the array.
    if (count == static_cast<std::size_t>(kLength)) {
      err = "more than 4000 bytes";
      return false;
    }
    out.cells[count++] = static_cast<std::uint8_t>(v);
  }
  if (count != static_cast<std::size_t>(kLength)) {
    err = "array holds " + std::to_string(count) + " bytes, not 4000";
    return false;
  }
  return true;
}

}  // namespace screenart
