#include "window/keys.h"

#include "console/cp437.h"
#include "console/pc_keys.h"

namespace window {

namespace {

using namespace pckeys;

struct Place {
  SDL_Scancode where;
  Scan scan;
};

// The keys that have no character, by where they sit on the keyboard. The keypad
// gives them only with Num Lock off; with it on, it types digits as text.
constexpr Place kEditing[] = {
    {SDL_SCANCODE_UP, kUp},       {SDL_SCANCODE_DOWN, kDown},     {SDL_SCANCODE_RIGHT, kRight},
    {SDL_SCANCODE_LEFT, kLeft},   {SDL_SCANCODE_HOME, kHome},     {SDL_SCANCODE_END, kEnd},
    {SDL_SCANCODE_PAGEUP, kPgUp}, {SDL_SCANCODE_PAGEDOWN, kPgDn}, {SDL_SCANCODE_INSERT, kIns},
    {SDL_SCANCODE_DELETE, kDel},
};
constexpr Place kKeypad[] = {
    {SDL_SCANCODE_KP_8, kUp},       {SDL_SCANCODE_KP_2, kDown}, {SDL_SCANCODE_KP_6, kRight},
    {SDL_SCANCODE_KP_4, kLeft},     {SDL_SCANCODE_KP_7, kHome}, {SDL_SCANCODE_KP_1, kEnd},
    {SDL_SCANCODE_KP_9, kPgUp},     {SDL_SCANCODE_KP_3, kPgDn}, {SDL_SCANCODE_KP_0, kIns},
    {SDL_SCANCODE_KP_PERIOD, kDel},
};

bool ExtendedKey(SDL_Scancode sc, bool num_lock, Scan& s) {
  for (const Place& p : kEditing) {
    if (p.where == sc) {
      s = p.scan;
      return true;
    }
  }
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) {
    s = FKey(sc - SDL_SCANCODE_F1 + 1);
    return true;
  }
  if (num_lock) return false;
  for (const Place& p : kKeypad) {
    if (p.where == sc) {
      s = p.scan;
      return true;
    }
  }
  return false;
}

// Alt with a letter (as the layout names it) or a key of the digit row (where it sits):
// the scan code of that key on the PC; 0 for other keys.
std::uint8_t AltScan(SDL_Keycode sym, SDL_Scancode sc) {
  static constexpr std::uint8_t kLetter[26] = {
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a..m
      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n..z
  };
  if (sym >= SDLK_a && sym <= SDLK_z) return kLetter[sym - SDLK_a];
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
    return static_cast<std::uint8_t>(0x78 + (sc - SDL_SCANCODE_1));
  if (sc == SDL_SCANCODE_0) return 0x81;
  if (sc == SDL_SCANCODE_MINUS) return 0x82;
  if (sc == SDL_SCANCODE_EQUALS) return 0x83;
  if (sc == SDL_SCANCODE_BACKSPACE) return 0x0E;
  return 0;
}

// Ctrl with a letter or one of the keys that give a control byte on the PC; -1 for
// other keys. (Ctrl+2 gives no character but scan code 3: see Feed.)
struct CtrlKey {
  SDL_Keycode sym;
  std::uint8_t byte;
};
constexpr CtrlKey kCtrlKeys[] = {
    {SDLK_LEFTBRACKET, 27}, {SDLK_BACKSLASH, 28}, {SDLK_RIGHTBRACKET, 29}, {SDLK_6, 30},
    {SDLK_MINUS, 31},       {SDLK_RETURN, 10},    {SDLK_KP_ENTER, 10},     {SDLK_BACKSPACE, 127},
};

int CtrlByte(SDL_Keycode sym) {
  if (sym >= SDLK_a && sym <= SDLK_z) return static_cast<int>(sym - SDLK_a + 1);
  for (const CtrlKey& k : kCtrlKeys)
    if (k.sym == sym) return k.byte;
  return -1;
}

bool IsModifier(SDL_Scancode sc) {
  return (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) || sc == SDL_SCANCODE_MODE ||
         sc == SDL_SCANCODE_CAPSLOCK || sc == SDL_SCANCODE_NUMLOCKCLEAR ||
         sc == SDL_SCANCODE_SCROLLLOCK;
}

Typed Char(std::uint8_t c) { return {{c, 0}, false}; }
Typed Ext(std::uint8_t scan) { return {{0, scan}, false}; }

// Code points of UTF-8 text; broken sequences are skipped.
template <typename F>
void EachCodePoint(const std::string& s, F f) {
  for (std::size_t i = 0; i < s.size();)
    if (long c = cp437::NextUtf8(s, i); c >= 0) f(static_cast<char32_t>(c));
}

}  // namespace

void PastedKeys(const std::string& utf8, std::vector<Typed>& out) {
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

void KeyMapper::Feed(const SDL_Event& e, std::vector<Typed>& out) {
  if (e.type == SDL_TEXTINPUT) {
    if (drop_text_) {
      drop_text_ = false;
      return;
    }
    EachCodePoint(e.text.text, [&out](char32_t c) {
      if (int b = cp437::TypedByte(c); b >= 0) out.push_back(Char(static_cast<std::uint8_t>(b)));
    });
    return;
  }
  if (e.type != SDL_KEYDOWN) return;
  const SDL_Keysym& k = e.key.keysym;
  if (IsModifier(k.scancode)) return;
  const bool shift = (k.mod & KMOD_SHIFT) != 0;
  const bool ctrl = (k.mod & KMOD_CTRL) != 0;
  // Right Alt is AltGr on most layouts, which types characters; only left Alt is Alt.
  const bool alt = (k.mod & KMOD_LALT) != 0;
  const std::size_t before = out.size();
  bool swallowed = false;

  Scan s;
  if (ExtendedKey(k.scancode, (k.mod & KMOD_NUM) != 0, s)) {
    out.push_back(Ext(ctrl ? s.ctrl : alt ? s.alt : shift ? s.shift : s.plain));
  } else if (ctrl && (k.sym == SDLK_c || k.scancode == SDL_SCANCODE_PAUSE)) {
    out.push_back({{3, 0}, true});
  } else if (ctrl && alt) {
    swallowed = true;  // the PC types nothing for Ctrl+Alt with a key
  } else if (ctrl) {
    if (k.sym == SDLK_2)
      out.push_back(Ext(0x03));
    else if (k.sym == SDLK_TAB)
      out.push_back(Ext(0x94));
    else if (int b = CtrlByte(k.sym); b >= 0)
      out.push_back(Char(static_cast<std::uint8_t>(b)));
    swallowed = true;
  } else if (alt) {
    if (std::uint8_t scan = AltScan(k.sym, k.scancode); scan != 0) out.push_back(Ext(scan));
    swallowed = true;
  } else {
    switch (k.sym) {
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        out.push_back(Char(13));
        break;
      case SDLK_BACKSPACE:
        out.push_back(Char(8));
        break;
      case SDLK_ESCAPE:
        out.push_back(Char(27));
        break;
      case SDLK_TAB:
        out.push_back(shift ? Ext(0x0F) : Char(9));
        break;
      default:
        break;
    }
  }
  drop_text_ = swallowed || out.size() != before;
}

}  // namespace window
