/*
 * Translates SDL key and text events into the console's typed keys. A key-down event is described
 * twice, by its place on the keyboard and by what the layout makes of it, and the console's key
 * table decides whether it gives keys. Its answer is kept in the mapper and decides what happens
 * to the text event that may follow, so one mapper must see the events in the order SDL delivers
 * them.
 */
#include "window/keys.h"

#include <string_view>

namespace window {

namespace {

struct CodeName {
  SDL_Scancode where;
  std::string_view code;
};

// Where SDL says a key sits, by the names the key table uses; only the keys the table
// looks at by place.
constexpr CodeName kCodes[] = {
    {SDL_SCANCODE_UP, "ArrowUp"},
    {SDL_SCANCODE_DOWN, "ArrowDown"},
    {SDL_SCANCODE_RIGHT, "ArrowRight"},
    {SDL_SCANCODE_LEFT, "ArrowLeft"},
    {SDL_SCANCODE_HOME, "Home"},
    {SDL_SCANCODE_END, "End"},
    {SDL_SCANCODE_PAGEUP, "PageUp"},
    {SDL_SCANCODE_PAGEDOWN, "PageDown"},
    {SDL_SCANCODE_INSERT, "Insert"},
    {SDL_SCANCODE_DELETE, "Delete"},
    {SDL_SCANCODE_F1, "F1"},
    {SDL_SCANCODE_F2, "F2"},
    {SDL_SCANCODE_F3, "F3"},
    {SDL_SCANCODE_F4, "F4"},
    {SDL_SCANCODE_F5, "F5"},
    {SDL_SCANCODE_F6, "F6"},
    {SDL_SCANCODE_F7, "F7"},
    {SDL_SCANCODE_F8, "F8"},
    {SDL_SCANCODE_F9, "F9"},
    {SDL_SCANCODE_F10, "F10"},
    {SDL_SCANCODE_F11, "F11"},
    {SDL_SCANCODE_F12, "F12"},
    {SDL_SCANCODE_KP_0, "Numpad0"},
    {SDL_SCANCODE_KP_1, "Numpad1"},
    {SDL_SCANCODE_KP_2, "Numpad2"},
    {SDL_SCANCODE_KP_3, "Numpad3"},
    {SDL_SCANCODE_KP_4, "Numpad4"},
    {SDL_SCANCODE_KP_6, "Numpad6"},
    {SDL_SCANCODE_KP_7, "Numpad7"},
    {SDL_SCANCODE_KP_8, "Numpad8"},
    {SDL_SCANCODE_KP_9, "Numpad9"},
    {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal"},
    {SDL_SCANCODE_KP_ENTER, "NumpadEnter"},
    {SDL_SCANCODE_1, "Digit1"},
    {SDL_SCANCODE_2, "Digit2"},
    {SDL_SCANCODE_3, "Digit3"},
    {SDL_SCANCODE_4, "Digit4"},
    {SDL_SCANCODE_5, "Digit5"},
    {SDL_SCANCODE_6, "Digit6"},
    {SDL_SCANCODE_7, "Digit7"},
    {SDL_SCANCODE_8, "Digit8"},
    {SDL_SCANCODE_9, "Digit9"},
    {SDL_SCANCODE_0, "Digit0"},
    {SDL_SCANCODE_MINUS, "Minus"},
    {SDL_SCANCODE_EQUALS, "Equal"},
    {SDL_SCANCODE_BACKSPACE, "Backspace"},
    {SDL_SCANCODE_PAUSE, "Pause"},
    {SDL_SCANCODE_LSHIFT, "ShiftLeft"},
    {SDL_SCANCODE_RSHIFT, "ShiftRight"},
    {SDL_SCANCODE_LCTRL, "ControlLeft"},
    {SDL_SCANCODE_RCTRL, "ControlRight"},
    {SDL_SCANCODE_LALT, "AltLeft"},
    {SDL_SCANCODE_RALT, "AltRight"},
    {SDL_SCANCODE_LGUI, "MetaLeft"},
    {SDL_SCANCODE_RGUI, "MetaRight"},
    {SDL_SCANCODE_MODE, "AltGraph"},
    {SDL_SCANCODE_CAPSLOCK, "CapsLock"},
    {SDL_SCANCODE_NUMLOCKCLEAR, "NumLock"},
    {SDL_SCANCODE_SCROLLLOCK, "ScrollLock"},
};

// A key that is not listed, a letter for instance, gives an empty name and is then known by its
// layout key alone. The views point at string literals, so they stay valid.
std::string_view Code(SDL_Scancode sc) {
  for (const CodeName& c : kCodes)
    if (c.where == sc) return c.code;
  return {};
}

// What the layout makes of a key: its character for the ASCII ones, else its name.
std::string Key(SDL_Keycode sym) {
  switch (sym) {
    // Both Enter keys get one name here; only the place name, NumpadEnter, tells the keypad's
    // apart.
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return "Enter";
    case SDLK_BACKSPACE:
      return "Backspace";
    case SDLK_ESCAPE:
      return "Escape";
    case SDLK_TAB:
      return "Tab";
    default:
      break;
  }
  // SDL gives the unshifted character: Shift+A comes out as "a" with press.shift set. Space (0x20)
  // and keys without a character, such as F1, get an empty name.
  if (sym > 0x20 && sym < 0x7F) return std::string(1, static_cast<char>(sym));
  return {};
}

}  // namespace

void KeyMapper::Feed(const SDL_Event& e, std::vector<Typed>& out) {
  if (e.type == SDL_TEXTINPUT) {
    // One text event is swallowed for each press already taken: if Alt+X gave a key, the "x" that
    // follows is dropped and the next text counts again.
    if (drop_text_) {
      drop_text_ = false;
      return;
    }
    console::TypedKeys(e.text.text, out);
    return;
  }
  if (e.type != SDL_KEYDOWN) return;
  const SDL_Keysym& k = e.key.keysym;
  // Held in a local until PressedKeys has returned, so press.key stays valid even if it only
  // refers to the string.
  const std::string key = Key(k.sym);
  console::KeyPress press;
  press.code = Code(k.scancode);
  press.key = key;
  press.shift = (k.mod & KMOD_SHIFT) != 0;
  press.ctrl = (k.mod & KMOD_CTRL) != 0;
  // Right Alt is left out: many layouts use it to reach further characters, which arrive as text.
  press.alt = (k.mod & KMOD_LALT) != 0;
  press.num_lock = (k.mod & KMOD_NUM) != 0;
  // A modifier alone leaves the text state as it was.
  if (console::IsModifier(press.code)) return;
  // Set anew by each press that is not a modifier, so a flag whose text never came does not
  // outlive the next such press.
  drop_text_ = console::PressedKeys(press, out);
}

}  // namespace window
