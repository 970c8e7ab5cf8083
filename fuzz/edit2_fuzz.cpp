// The field line editor, typed at by any keys: before every key the field shows the text
// and then the fill, the cursor stands on the text or just behind it, nothing outside the
// field changes, and the text it returns holds only bytes 32 to 254, no plain vowel, and
// never more than the field's width.
//
// Input: the field's column, width and row, whether it is masked, then the keys (a 0 and
// the byte after it are one extended key). Every Enter ends a field; the next starts
// in the same place, as the forms' fields follow one another.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/crt.h"
#include "console/headless.h"
#include "console/run.h"
#include "edit2/edit2.h"

namespace {

// 255 is never stored, so on the screen the fill tells itself from the text.
constexpr std::uint8_t kFill = 255;
constexpr std::uint8_t kMask = '*';
constexpr std::uint8_t kColour = 15;

struct Field {
  int x = 1, y = 1, width = 0;
  std::uint8_t mask = 0;
  bool first_key = true;                  // of this call: the text must start empty
  std::uint8_t before[80 * 25 * 2] = {};  // the screen as the call found it
};
Field field;

[[noreturn]] void Fail(const char* what, int a = 0, int b = 0) {
  std::fprintf(stderr, "editor at column %d, row %d, width %d%s: %s (%d, %d)\n", field.x, field.y,
               field.width, field.mask ? ", masked" : "", what, a, b);
  std::abort();
}

bool PlainVowel(std::uint8_t c) { return std::strchr("aeioAEIO", c) != nullptr && c != 0; }

// The text as the screen shows it: the cells before the first fill.
int ShownLength(const vga::Machine& m) {
  const std::uint8_t* row = m.mem + 160 * (field.y - 1);
  int len = 0;
  while (len < field.width && row[2 * (field.x - 1 + len)] != kFill) ++len;
  return len;
}

void CheckScreen(const vga::Machine& m) {
  const int len = ShownLength(m);
  // Everything before the field and everything after it as the call found it.
  const std::size_t from = 2 * (80 * (field.y - 1) + field.x - 1);
  const std::size_t to = from + 2 * static_cast<std::size_t>(field.width);
  if (std::memcmp(m.mem, field.before, from) != 0 ||
      std::memcmp(m.mem + to, field.before + to, sizeof field.before - to) != 0)
    Fail("a cell outside the field changed");
  for (int k = 0; k < field.width; ++k) {
    const std::uint8_t* cell = m.mem + from + 2 * k;
    int col = field.x + k;
    if (cell[1] != kColour) Fail("a field cell not in the field's colour", col, cell[1]);
    if (k >= len) {
      if (cell[0] != kFill) Fail("text after the fill", col, cell[0]);
    } else if (field.mask) {
      if (cell[0] != field.mask) Fail("a masked character shown", col, cell[0]);
    } else if (cell[0] < 32 || cell[0] > 254 || PlainVowel(cell[0])) {
      Fail("a character the editor never stores is shown", col, cell[0]);
    }
  }
  if (m.cursor_y + 1 != field.y) Fail("the cursor left the field's row", m.cursor_y + 1);
  int pos = m.cursor_x + 1 - field.x;
  if (pos < 0 || pos > len) Fail("the cursor is off the text", pos, len);
  if (field.first_key && len != 0) Fail("the field did not start empty", len);
  field.first_key = false;
}

// Looks at the field every time the editor waits for a key: it has just drawn it.
class Watching : public console::Headless {
 public:
  using Headless::Headless;
  void WaitForKey() override {
    CheckScreen(machine);
    Headless::WaitForKey();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  field = Field{};
  field.x = 1 + data[0] % 80;
  field.width = data[1] % (81 - field.x);  // the field and the cell behind it fit the row
  field.y = 1 + data[2] % 25;
  field.mask = (data[3] & 1) ? kMask : 0;
  std::string keys;
  for (std::size_t i = 4; i < size; ++i) {
    if (data[i] == 3) continue;  // Ctrl-Break ends the run, not the field
    if (data[i] == 0 && i + 1 == size) break;
    keys += static_cast<char>(data[i]);
    if (data[i] == 0) keys += static_cast<char>(data[++i]);
  }
  keys += '\r';

  Watching fe(keys);
  console::Run(fe, [&] {
    TextColor(kColour);
    do {
      // The forms' fields hold an earlier answer when they are typed again.
      Str255 s;
      s.len = 255;
      std::memset(&s[1], 'x', 255);
      GotoXY(field.x, field.y);
      std::memcpy(field.before, fe.machine.mem, sizeof field.before);
      field.first_key = true;
      Edit2::GetString(static_cast<std::uint8_t>(field.width), s, kFill, field.mask);
      if (s.len > field.width) Fail("the text is longer than the field", s.len);
      for (int k = 1; k <= s.len; ++k)
        if (s[k] < 32 || s[k] > 254 || PlainVowel(s[k]))
          Fail("a byte stored that may not be", k, s[k]);
      const std::uint8_t* row = fe.machine.mem + 160 * (field.y - 1) + 2 * (field.x - 1);
      if (ShownLength(fe.machine) != s.len) Fail("the screen shows another length", s.len);
      if (!field.mask)
        for (int k = 1; k <= s.len; ++k)
          if (row[2 * (k - 1)] != s[k]) Fail("the screen shows another text", k, s[k]);
    } while (fe.KeysLeft() > 0);
  });
  return 0;
}
