// The PC keys a key press gives, one table for every front end: a character byte, or 0
// and the key's scan code, the same bytes the terminal gives for the same keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/vga.h"

namespace console {

struct Typed {
  vga::Key key;
  bool is_break = false;  // Ctrl-C or Ctrl-Break
  bool operator==(const Typed& o) const {
    return key.ch == o.key.ch && key.scan == o.key.scan && is_break == o.is_break;
  }
};

// A key going down, described as browsers describe it: code is where the key sits
// ("KeyA", "Digit1", "ArrowUp", "Numpad8", "F1", "NumpadEnter", ...), key is what the
// layout makes of it: its character ("a", "A", "&", "é") or the key's name ("Enter",
// "Backspace", "Escape", "Tab", ...). alt is the left Alt key only: right Alt is AltGr
// on most layouts, which types characters.
struct KeyPress {
  std::string_view code;
  std::string_view key;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool num_lock = false;
};

// The keys a press stands for go to out. True when the press is the program's, with
// or without keys (the PC types nothing for Ctrl+Alt with a key): the character the
// layout makes of it must not be typed as well. False for keys that only type their
// character (see TypedKeys) and for modifiers alone.
bool PressedKeys(const KeyPress& press, std::vector<Typed>& out);

// A key that only changes what other keys give (Shift, Ctrl, Alt, the locks).
bool IsModifier(std::string_view code);

// Keys of typed text: each character through the code page 437 table, characters
// without a byte dropped.
void TypedKeys(std::string_view utf8, std::vector<Typed>& out);

// Keys of pasted text, as if typed: one line end per CR, LF or CR LF, tabs kept, other
// characters without a code page 437 byte dropped.
void PastedKeys(std::string_view utf8, std::vector<Typed>& out);

// Alt with the key that types c: a letter (either case), a digit, '-' or '=' of the main
// keys, or '\b' for Backspace. The PC's scan code for it, 0 where the PC gives no key.
std::uint8_t AltScan(char c);

// The BIOS holds this many keys typed ahead and drops what is typed into a full buffer.
constexpr std::size_t kTypeAhead = 15;

// Keys on their way into the machine's type-ahead buffer, the same for every front end.
class KeyIntake {
 public:
  // A key typed: a break is pending at once, other keys wait in the buffer while it has
  // room. A paste still going in keeps the buffer full, so it drops them then too.
  void Type(vga::Machine& m, const Typed& t);
  // A key of a paste: the paste is kept whole in a queue of its own and goes into the
  // buffer as the program takes keys from it.
  void Paste(vga::Machine& m, const Typed& t);
  // Moves what the paste still holds into the buffer, as far as it has room.
  void Refill(vga::Machine& m);
  // A keyboard flush: the buffer and the paste both go.
  void Flush(vga::Machine& m);
  // The paste alone goes (the flush of the program's empties the buffer itself).
  void DropPaste() { paste_.clear(); }

  std::size_t pasted() const { return paste_.size(); }

 private:
  std::deque<vga::Key> paste_;
};

}  // namespace console
