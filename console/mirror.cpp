#include "console/mirror.h"

#include <algorithm>

#include "console/blink.h"
#include "console/cp437.h"

namespace console {

namespace {

constexpr std::uint8_t kFill = 250;  // "·", the dots of an empty field

// Cells written one after the other on one row.
struct Run {
  int row = -1;
  int first = 0;
  int last = -1;

  void Add(int x, int y) {
    if (y == row && x == last + 1) {
      last = x;
    } else {
      row = y;
      first = last = x;
    }
  }
};

Run g_last;    // written last
Run g_marked;  // written last on a background other than black

// The byte a cell shows: a blank where its text cannot be seen.
std::uint8_t Shown(const vga::Machine& m, int x, int y) {
  const std::uint8_t* cell = m.mem + vga::kRowBytes * y + 2 * x;
  return cell[0] == 0 || cell[0] == 255 || !vga::TextShows(m, cell[1]) ? ' ' : cell[0];
}

// The shown bytes of row y from column first to last.
std::string Cells(const vga::Machine& m, int y, int first, int last) {
  std::string s;
  for (int x = std::max(first, 0); x <= last && x < vga::kCols; ++x)
    s += static_cast<char>(Shown(m, x, y));
  return s;
}

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string Utf8(const std::string& bytes) {
  std::string s;
  for (char c : bytes) s += cp437::ToUtf8(static_cast<std::uint8_t>(c));
  return s;
}

// The label of a field starting at column first of row y: the words before it, from the
// last field's close on, up to its own opening bracket; the frame's lines and blocks
// (B0h to DFh) and what stands two blanks or more away are no part of it.
std::string LabelBefore(const vga::Machine& m, int y, int first) {
  std::string s = Cells(m, y, 0, first - 1);
  if (const std::size_t close = s.rfind(']'); close != std::string::npos) s.erase(0, close + 1);
  if (const std::size_t open = s.rfind('['); open != std::string::npos) s.erase(open);
  for (char& c : s)
    if (static_cast<std::uint8_t>(c) >= 0xB0 && static_cast<std::uint8_t>(c) <= 0xDF) c = ' ';
  s = Trim(s);
  if (const std::size_t gap = s.rfind("  "); gap != std::string::npos) s.erase(0, gap + 2);
  return Trim(s);
}

std::string Field(const vga::Machine& m, const Run& run) {
  std::string held = Cells(m, run.row, run.first, run.last);
  while (!held.empty() && static_cast<std::uint8_t>(held.back()) == kFill) held.pop_back();
  std::string label;
  // A box of one cell is named by the word after it, where there is one.
  if (run.first == run.last && run.last + 1 < vga::kCols &&
      Shown(m, run.last + 1, run.row) == ']') {
    label = Cells(m, run.row, run.last + 2, vga::kCols - 1);
    label = Trim(label.substr(0, label.find('[')));
  }
  // A line that goes on a field of the line above has its label there.
  for (int y = run.row; label.empty() && y >= 0 && y > run.row - 3; --y)
    label = LabelBefore(m, y, run.first);
  held = Trim(held);
  if (label.empty()) return Utf8(held);
  return held.empty() ? Utf8(label) : Utf8(label) + " " + Utf8(held);
}

}  // namespace

void MirrorStart() { MirrorNewScreen(); }

void MirrorNewScreen() {
  g_last = Run{};
  g_marked = Run{};
}

void MirrorWrote(const vga::Machine& m, int x, int y, std::uint8_t attr) {
  g_last.Add(x, y);
  const int bg = m.blink_enabled ? (attr >> 4) & 7 : attr >> 4;
  if (bg != 0 && vga::TextShows(m, attr)) g_marked.Add(x, y);
}

std::string MirrorRows(const vga::Machine& m) {
  std::string s;
  for (int y = 0; y < vga::kRows; ++y) {
    std::string row = Cells(m, y, 0, vga::kCols - 1);
    row.erase(row.find_last_not_of(' ') + 1);
    s += Utf8(row);
    s += '\n';
  }
  return s;
}

std::string MirrorFocus(const vga::Machine& m) {
  if (g_last.row >= 0 && CursorShown(m) && m.cursor_y == g_last.row && m.cursor_x >= g_last.first &&
      m.cursor_x <= g_last.last + 1)
    return Field(m, g_last);
  const Run& run = g_marked.row >= 0 ? g_marked : g_last;
  if (run.row < 0) return "";
  return Utf8(Trim(Cells(m, run.row, run.first, run.last)));
}

}  // namespace console
