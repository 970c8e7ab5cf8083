// The one key table of all front ends, fed key presses as a browser describes them.
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typed_keys.h"

using console::KeyPress;
using console::Typed;
using tvxtest::Ch;
using tvxtest::Ext;
using tvxtest::kBreak;
using tvxtest::Show;

namespace {

// One bit per modifier, so they combine with |: kCtrl | kShift is 3, which Press splits back into
// ctrl and shift.
enum Mod { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4, kNum = 8 };

// Builds a press from code, the key's place on the keyboard, and key, what the layout makes of it.
// The two differ on purpose in some cases, such as KeyA giving q.
KeyPress Press(const char* code, const char* key, int mods = kNone) {
  KeyPress p;
  p.code = code;
  p.key = key;
  p.shift = (mods & kShift) != 0;
  p.ctrl = (mods & kCtrl) != 0;
  p.alt = (mods & kAlt) != 0;
  p.num_lock = (mods & kNum) != 0;
  return p;
}

}  // namespace

TEST(KeyTable, BrowserKeyPresses) {
  struct Case {
    const char* what;
    KeyPress press;
    // The expected return value of PressedKeys. True with empty keys means the press is used up
    // and gives nothing; false means it is left for others, such as the typing of plain
    // characters.
    bool taken;
    std::vector<Typed> keys;
  };
  // Ch is a plain byte and Ext an extended key with its scan code. Ctrl with a letter or sign
  // keeps the low five bits of the character: A (0x41) gives 1, ^ (0x5E) gives 30 and _ (0x5F)
  // gives 31. By that rule @ would give 0, but it is expected as the extended key 0x03. Alt+letter
  // follows key, so KeyA with q gives the code of Q, 0x10, while Alt+digit follows code, so Digit1
  // with & still gives 0x78.
  const Case cases[] = {
      {"a letter is left to be typed", Press("KeyA", "a"), false, {}},
      {"a shifted letter too", Press("KeyA", "A", kShift), false, {}},
      {"Enter", Press("Enter", "Enter"), true, {Ch(13)}},
      {"keypad Enter", Press("NumpadEnter", "Enter"), true, {Ch(13)}},
      {"Ctrl+Enter", Press("Enter", "Enter", kCtrl), true, {Ch(10)}},
      {"Backspace", Press("Backspace", "Backspace"), true, {Ch(8)}},
      {"Ctrl+Backspace", Press("Backspace", "Backspace", kCtrl), true, {Ch(127)}},
      {"Alt+Backspace", Press("Backspace", "Backspace", kAlt), true, {Ext(0x0E)}},
      {"Escape", Press("Escape", "Escape"), true, {Ch(27)}},
      {"Shift+Tab", Press("Tab", "Tab", kShift), true, {Ext(0x0F)}},
      {"Ctrl+Tab", Press("Tab", "Tab", kCtrl), true, {Ext(0x94)}},
      {"Up", Press("ArrowUp", "ArrowUp"), true, {Ext(0x48)}},
      {"Ctrl+Left", Press("ArrowLeft", "ArrowLeft", kCtrl), true, {Ext(0x73)}},
      {"Delete", Press("Delete", "Delete"), true, {Ext(0x53)}},
      {"F12", Press("F12", "F12"), true, {Ext(0x86)}},
      {"Shift+F1", Press("F1", "F1", kShift), true, {Ext(0x54)}},
      {"F13 is no PC key", Press("F13", "F13"), false, {}},
      {"keypad 8 without Num Lock", Press("Numpad8", "ArrowUp"), true, {Ext(0x48)}},
      {"keypad 8 with Num Lock is left to be typed", Press("Numpad8", "8", kNum), false, {}},
      {"Ctrl+Shift+A: the letter whatever its case",
       Press("KeyA", "A", kCtrl | kShift),
       true,
       {Ch(1)}},
      {"Ctrl+^ as Shift gives it", Press("Digit6", "^", kCtrl | kShift), true, {Ch(30)}},
      {"Ctrl+_ as Shift gives it", Press("Minus", "_", kCtrl | kShift), true, {Ch(31)}},
      {"Ctrl+@ as Shift gives it", Press("Digit2", "@", kCtrl | kShift), true, {Ext(0x03)}},
      {"Ctrl+C is Ctrl-Break", Press("KeyC", "c", kCtrl), true, {kBreak}},
      {"Ctrl+Pause is Ctrl-Break", Press("Pause", "Cancel", kCtrl), true, {kBreak}},
      {"a Ctrl key without a byte gives nothing", Press("Period", ".", kCtrl), true, {}},
      {"Ctrl+Alt with a key gives nothing", Press("KeyX", "x", kCtrl | kAlt), true, {}},
      {"Alt+letter by the layout's letter", Press("KeyA", "q", kAlt), true, {Ext(0x10)}},
      {"Alt+digit by its place", Press("Digit1", "&", kAlt), true, {Ext(0x78)}},
      {"Alt+0", Press("Digit0", "0", kAlt), true, {Ext(0x81)}},
      {"Alt+=", Press("Equal", "=", kAlt), true, {Ext(0x83)}},
      {"a modifier alone", Press("ShiftLeft", "Shift", kShift), false, {}},
      {"AltGr alone", Press("AltRight", "AltGraph"), false, {}},
  };
  for (const Case& c : cases) {
    std::vector<Typed> got;
    EXPECT_EQ(console::PressedKeys(c.press, got), c.taken) << c.what;
    // Compared for refused presses too, so a false return must also leave got empty.
    EXPECT_EQ(got, c.keys) << c.what << ": got " << Show(got) << ", want " << Show(c.keys);
  }
}

// Typed text comes in as UTF-8 and leaves as code page 437 bytes. A character the page has no byte
// for gives no key at all, not a substitute. The smiley is the trap: the PC font draws one for
// byte 1, but typing it must not act as Ctrl-A.
TEST(KeyTable, TypedCharactersGoThroughTheCodePage) {
  const struct {
    const char* utf8;
    // Counted in characters, not UTF-8 bytes: the four bytes of the last case make three keys.
    std::vector<Typed> keys;
  } cases[] = {
      {"a", {Ch('a')}},
      {"\xc3\xa9", {Ch(130)}},  // e acute
      {"\xc3\x9f", {Ch(225)}},  // sharp s
      {"\xe2\x82\xac", {}},     // the euro sign has no byte
      {"\xe2\x98\xba", {}},     // a smiley is not Ctrl-A
      {"ab\xc2\xbd", {Ch('a'), Ch('b'), Ch(171)}},
  };
  for (const auto& c : cases) {
    std::vector<Typed> got;
    console::TypedKeys(c.utf8, got);
    EXPECT_EQ(got, c.keys) << c.utf8 << ": got " << Show(got);
  }
}
