#include "console/keyboard.h"

#include <cstdint>

#include "console/cp437.h"
#include "console/pc_keys.h"

namespace console {

namespace {

using namespace pckeys;

struct Place {
  std::string_view where;
  Scan scan;
};

// The keys that have no character, by where they sit on the keyboard. The keypad
// gives them only with Num Lock off; with it on, it types digits.
constexpr Place kEditing[] = {
    {"ArrowUp", kUp}, {"ArrowDown", kDown}, {"ArrowRight", kRight}, {"ArrowLeft", kLeft},
    {"Home", kHome},  {"End", kEnd},        {"PageUp", kPgUp},      {"PageDown", kPgDn},
    {"Insert", kIns}, {"Delete", kDel},
};
constexpr Place kKeypad[] = {
    {"Numpad8", kUp},   {"Numpad2", kDown},      {"Numpad6", kRight}, {"Numpad4", kLeft},
    {"Numpad7", kHome}, {"Numpad1", kEnd},       {"Numpad9", kPgUp},  {"Numpad3", kPgDn},
    {"Numpad0", kIns},  {"NumpadDecimal", kDel},
};

// "F1".."F12" as 1..12, 0 for other names.
int FunctionKey(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F') return 0;
  int n = 0;
  for (char c : code.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 12 ? n : 0;
}

bool ExtendedKey(const KeyPress& k, Scan& s) {
  for (const Place& p : kEditing) {
    if (p.where == k.code) {
      s = p.scan;
      return true;
    }
  }
  if (int n = FunctionKey(k.code); n != 0) {
    s = FKey(n);
    return true;
  }
  if (k.num_lock) return false;
  for (const Place& p : kKeypad) {
    if (p.where == k.code) {
      s = p.scan;
      return true;
    }
  }
  return false;
}

// The layout's letter a..z of a press, whatever Shift did to it; 0 for other keys.
char Letter(std::string_view key) {
  if (key.size() != 1) return 0;
  char c = key[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return c >= 'a' && c <= 'z' ? c : 0;
}

// Alt with a letter (as the layout names it) or a key of the digit row, Minus, Equal or
// Backspace (where it sits): the character the shared Alt table takes for it.
char AltKey(const KeyPress& k) {
  if (char c = Letter(k.key); c != 0) return c;
  if (k.code.size() == 6 && k.code.substr(0, 5) == "Digit" && k.code[5] >= '0' && k.code[5] <= '9')
    return k.code[5];
  if (k.code == "Minus") return '-';
  if (k.code == "Equal") return '=';
  if (k.code == "Backspace") return '\b';
  return 0;
}

// Ctrl with a letter or one of the keys that give a control byte on the PC; -1 for
// other keys. (Ctrl+2 gives no character but scan code 3: see PressedKeys.)
struct CtrlKey {
  std::string_view key;
  std::uint8_t byte;
};
constexpr CtrlKey kCtrlKeys[] = {
    {"[", 27}, {"\\", 28}, {"]", 29},     {"6", 30},          {"^", 30},
    {"-", 31}, {"_", 31},  {"Enter", 10}, {"Backspace", 127},
};

int CtrlByte(std::string_view key) {
  if (char c = Letter(key); c != 0) return c - 'a' + 1;
  for (const CtrlKey& k : kCtrlKeys)
    if (k.key == key) return k.byte;
  return -1;
}

Typed Char(std::uint8_t c) { return {{c, 0}, false}; }
Typed Ext(std::uint8_t scan) { return {{0, scan}, false}; }

// Code points of UTF-8 text; broken sequences are skipped.
template <typename F>
void EachCodePoint(std::string_view s, F f) {
  for (std::size_t i = 0; i < s.size();)
    if (long c = cp437::NextUtf8(s.data(), s.size(), i); c >= 0) f(static_cast<char32_t>(c));
}

}  // namespace

bool IsModifier(std::string_view code) {
  for (std::string_view m :
       {"ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "MetaLeft",
        "MetaRight", "OSLeft", "OSRight", "AltGraph", "CapsLock", "NumLock", "ScrollLock"})
    if (code == m) return true;
  return false;
}

bool PressedKeys(const KeyPress& k, std::vector<Typed>& out) {
  if (IsModifier(k.code)) return false;
  const std::size_t before = out.size();
  bool swallowed = false;

  Scan s;
  if (ExtendedKey(k, s)) {
    out.push_back(Ext(k.ctrl ? s.ctrl : k.alt ? s.alt : k.shift ? s.shift : s.plain));
  } else if (k.ctrl && (Letter(k.key) == 'c' || k.code == "Pause")) {
    out.push_back({{3, 0}, true});
  } else if (k.ctrl && k.alt) {
    swallowed = true;  // the PC types nothing for Ctrl+Alt with a key
  } else if (k.ctrl) {
    if (k.key == "2" || k.key == "@")
      out.push_back(Ext(0x03));
    else if (k.key == "Tab")
      out.push_back(Ext(0x94));
    else if (int b = CtrlByte(k.key); b >= 0)
      out.push_back(Char(static_cast<std::uint8_t>(b)));
    swallowed = true;
  } else if (k.alt) {
    if (std::uint8_t scan = AltScan(AltKey(k)); scan != 0) out.push_back(Ext(scan));
    swallowed = true;
  } else if (k.key == "Enter") {
    out.push_back(Char(13));
  } else if (k.key == "Backspace") {
    out.push_back(Char(8));
  } else if (k.key == "Escape") {
    out.push_back(Char(27));
  } else if (k.key == "Tab") {
    out.push_back(k.shift ? Ext(0x0F) : Char(9));
  }
  return swallowed || out.size() != before;
}

void TypedKeys(std::string_view utf8, std::vector<Typed>& out) {
  EachCodePoint(utf8, [&out](char32_t c) {
    if (int b = cp437::TypedByte(c); b >= 0) out.push_back(Char(static_cast<std::uint8_t>(b)));
  });
}

void PastedKeys(std::string_view utf8, std::vector<Typed>& out) {
  bool after_cr = false;
  EachCodePoint(utf8, [&](char32_t c) {
    const bool was_cr = after_cr;
    after_cr = c == '\r';
    if (c == '\r' || (c == '\n' && !was_cr)) {
      out.push_back(Char(13));
    } else if (c == '\t') {
      out.push_back(Char(9));
    } else if (int b = cp437::TypedByte(c); b >= 0) {
      out.push_back(Char(static_cast<std::uint8_t>(b)));
    }
  });
}

std::uint8_t AltScan(char c) {
  // The scan codes of a..z, then those Alt gives for 1..9, 0, - and =.
  static constexpr std::uint8_t kLetter[26] = {
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a..m
      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n..z
  };
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') return kLetter[c - 'a'];
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(0x78 + (c - '1'));
  if (c == '0') return 0x81;
  if (c == '-') return 0x82;
  if (c == '=') return 0x83;
  if (c == '\b') return 0x0E;
  return 0;
}

void KeyIntake::Type(vga::Machine& m, const Typed& t) {
  if (t.is_break) {
    m.break_pending = true;
    return;
  }
  Refill(m);
  if (m.keys.size() < kTypeAhead) m.keys.push_back(t.key);
}

void KeyIntake::Paste(vga::Machine& m, const Typed& t) {
  if (t.is_break) {
    m.break_pending = true;
    return;
  }
  paste_.push_back(t.key);
  Refill(m);
}

void KeyIntake::Refill(vga::Machine& m) {
  while (!paste_.empty() && m.keys.size() < kTypeAhead) {
    m.keys.push_back(paste_.front());
    paste_.pop_front();
  }
}

void KeyIntake::Flush(vga::Machine& m) {
  paste_.clear();
  m.keys.clear();
}

}  // namespace console
