// Ctrl-C where it is easily pressed by mistake (a browser's copy, a caller's client far
// away): while a form's answers are unwritten the first one only warns, and a second
// within two seconds breaks. At the menu, and once the answers are written, one breaks at
// once, as on the PC.
#pragma once
#include <cstdint>

#include "console/run.h"

namespace console {

class BreakGuard {
 public:
  static constexpr std::int64_t kWindowNs = 2'000'000'000;
  static constexpr const char* kWarning =
      "Ctrl-C again within 2 s ends the program: the answers not yet written are lost.";

  // A Ctrl-C at now: whether it breaks. False: it is taken as a warning (kWarning for
  // kWindowNs), and a second one until then breaks.
  bool Breaks(std::int64_t now) {
    if (!AnswersUnwritten() || (warned_ && now - warned_at_ <= kWindowNs)) return true;
    warned_ = true;
    warned_at_ = now;
    return false;
  }

 private:
  bool warned_ = false;
  std::int64_t warned_at_ = 0;
};

}  // namespace console
