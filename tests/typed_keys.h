// How the key tests write the keys a front end types for the program, and show them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/keyboard.h"

namespace tvxtest {

inline console::Typed Ch(int c) { return {{static_cast<std::uint8_t>(c), 0}, false}; }
inline console::Typed Ext(int scan) { return {{0, static_cast<std::uint8_t>(scan)}, false}; }
inline const console::Typed kBreak{{3, 0}, true};

inline std::string Show(const std::vector<console::Typed>& keys) {
  std::string s;
  for (const console::Typed& t : keys) {
    if (!s.empty()) s += ' ';
    s += t.is_break      ? std::string("BREAK")
         : t.key.ch != 0 ? std::to_string(t.key.ch)
                         : "0+" + std::to_string(t.key.scan);
  }
  return "[" + s + "]";
}

}  // namespace tvxtest
