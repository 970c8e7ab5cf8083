// Turns the window's key and text events into PC keys by the console's key table.
#pragma once
#include <SDL.h>

#include <string>
#include <vector>

#include "console/keyboard.h"

namespace window {

using console::PastedKeys;
using console::Typed;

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
