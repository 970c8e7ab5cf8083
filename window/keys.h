// Turns the window's key and text events into PC keys: a character byte, or 0 and the
// key's scan code, the same bytes the terminal gives for the same keys.
#pragma once
#include <SDL.h>

#include <string>
#include <vector>

#include "console/vga.h"

namespace window {

struct Typed {
  vga::Key key;
  bool is_break = false;  // Ctrl-C or Ctrl-Break
  bool operator==(const Typed& o) const {
    return key.ch == o.key.ch && key.scan == o.key.scan && is_break == o.is_break;
  }
};

// Keys of pasted text, as if typed: one line end per CR, LF or CR LF, tabs kept, other
// characters without a code page 437 byte dropped.
void PastedKeys(const std::string& utf8, std::vector<Typed>& out);

class KeyMapper {
 public:
  // The keys an SDL_KEYDOWN or SDL_TEXTINPUT event stands for go to out; other events
  // give none.
  void Feed(const SDL_Event& e, std::vector<Typed>& out);

 private:
  // A key press already given as a key also comes back as text on some systems
  // (Alt+letter on X11); that text is not typed a second time.
  bool drop_text_ = false;
};

}  // namespace window
