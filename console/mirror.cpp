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

bool Frame(char c) {
  return static_cast<std::uint8_t>(c) >= 0xB0 && static_cast<std::uint8_t>(c) <= 0xDF;
}

// The frame's lines and blocks (B0h to DFh) as blanks.
std::string Unframed(std::string s) {
  for (char& c : s)
    if (Frame(c)) c = ' ';
  return s;
}

// What stands before a gap of two blanks or more.
std::string UpToGap(const std::string& s) { return Trim(s.substr(0, s.find("  "))); }

struct Label {
  std::string text;
  int dashes = 0;  // between its bracket's opening and the field: the fields before it
};

// The label of a field starting at column first of row y: the words before it, from the
// last field's close on, up to its own opening bracket; the frame and what stands two
// blanks or more away are no part of it.
Label LabelBefore(const vga::Machine& m, int y, int first) {
  std::string s = Cells(m, y, 0, first - 1);
  if (const std::size_t close = s.rfind(']'); close != std::string::npos) s.erase(0, close + 1);
  Label label;
  if (const std::size_t open = s.rfind('['); open != std::string::npos) {
    label.dashes = static_cast<int>(std::count(s.begin() + static_cast<long>(open), s.end(), '-'));
    s.erase(open);
  }
  s = Trim(Unframed(s));
  if (const std::size_t gap = s.rfind("  "); gap != std::string::npos) s.erase(0, gap + 2);
  label.text = Trim(s);
  return label;
}

Focus Field(const vga::Machine& m, const Run& run) {
  Focus f;
  f.field = true;
  f.row = run.row;
  f.first = run.first;
  f.last = run.last;
  f.box = run.first == run.last;
  std::string held = Cells(m, run.row, run.first, run.last);
  while (!held.empty() && static_cast<std::uint8_t>(held.back()) == kFill) held.pop_back();
  f.held = Utf8(held);
  std::string label;
  // A box of one cell is named by the word after it, where there is one.
  if (f.box && run.last + 1 < vga::kCols && Shown(m, run.last + 1, run.row) == ']') {
    label = Cells(m, run.row, run.last + 2, vga::kCols - 1);
    label = UpToGap(Unframed(Trim(label.substr(0, label.find('[')))));
  }
  // A line that goes on a field of the line above has its label there.
  for (int y = run.row; label.empty() && y >= 0 && y > run.row - 3; --y) {
    const Label before = LabelBefore(m, y, run.first);
    label = before.text;
    f.part = run.row - y + (y == run.row ? before.dashes : 0);
  }
  if (label.empty()) f.part = 0;
  f.label = Utf8(label);
  return f;
}

int g_screens = 0;
int g_scrolled = 0;

void Forget() {
  g_last = Run{};
  g_marked = Run{};
}

}  // namespace

void MirrorStart() { MirrorNewScreen(); }

void MirrorNewScreen() {
  Forget();
  ++g_screens;
}

void MirrorScrolled(int rows) {
  Forget();
  g_scrolled += rows;
}

int MirrorScreens() { return g_screens; }
int MirrorScrolledRows() { return g_scrolled; }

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

std::vector<std::string> MirrorTexts(const vga::Machine& m) {
  std::vector<std::string> texts;
  for (int y = 0; y < vga::kRows; ++y) {
    const std::string row = Unframed(Cells(m, y, 0, vga::kCols - 1));
    for (std::size_t at = row.find_first_not_of(' '); at != std::string::npos;) {
      const std::size_t gap = row.find("  ", at);
      texts.push_back(Utf8(Trim(row.substr(at, gap == std::string::npos ? gap : gap - at))));
      at = gap == std::string::npos ? gap : row.find_first_not_of(' ', gap);
    }
  }
  return texts;
}

std::string MirrorCells(const vga::Machine& m, int y, int first, int last) {
  return Utf8(Cells(m, y, first, last));
}

Focus MirrorFocus(const vga::Machine& m) {
  if (g_last.row >= 0 && CursorShown(m) && m.cursor_y == g_last.row && m.cursor_x >= g_last.first &&
      m.cursor_x <= g_last.last + 1)
    return Field(m, g_last);
  const Run& run = g_marked.row >= 0 ? g_marked : g_last;
  Focus f;
  if (run.row < 0) return f;
  f.row = run.row;
  f.first = run.first;
  f.last = run.last;
  f.label = Utf8(Trim(Cells(m, run.row, run.first, run.last)));
  return f;
}

}  // namespace console
