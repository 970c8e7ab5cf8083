// Turns the bytes a terminal sends for keys into PC keys: a character byte, or 0 and
// the key's scan code. Both forms of the cursor and editing keys, xterm modifiers,
// Alt as an Escape prefix, bracketed paste, UTF-8, and a lone Escape told apart from
// the start of a sequence by a short silence.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/vga.h"

namespace term {

struct KeyEvent {
  vga::Key key;
  bool is_break = false;  // Ctrl-C
  bool operator==(const KeyEvent& o) const {
    return key.ch == o.key.ch && key.scan == o.key.scan && is_break == o.is_break;
  }
};

class KeyDecoder {
 public:
  // How long an Escape waits for the rest of a sequence before it counts alone.
  static constexpr std::int64_t kEscapeWaitNs = 25'000'000;

  // Bytes that arrived at time now (ns); the keys they complete go to out.
  void Feed(const std::uint8_t* bytes, std::size_t n, std::int64_t now, std::vector<KeyEvent>& out);
  // When the bytes held back must be taken as they stand; -1 when none are.
  std::int64_t deadline() const { return deadline_; }
  // Time has reached now: past the deadline, what is held back is decoded as it is.
  void Expire(std::int64_t now, std::vector<KeyEvent>& out);

  bool in_paste() const { return paste_; }

 private:
  // Decodes what it can of pending_; with flush, an incomplete sequence is taken as
  // far as it goes instead of waiting.
  void Decode(bool flush, std::vector<KeyEvent>& out);
  // Length of a complete sequence at pending_[i] and its keys; 0 when more bytes are
  // needed.
  std::size_t Sequence(std::size_t i, bool flush, std::vector<KeyEvent>& out);
  std::size_t Csi(std::size_t i, std::vector<KeyEvent>& out);
  std::size_t Utf8(std::size_t i, bool flush, std::vector<KeyEvent>& out);
  std::size_t Pasted(std::size_t i, bool flush, std::vector<KeyEvent>& out);

  std::string pending_;
  std::int64_t deadline_ = -1;
  bool paste_ = false;
  bool paste_cr_ = false;  // the last pasted byte was CR (a following LF is the same line end)
};

}  // namespace term
