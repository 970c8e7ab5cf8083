// Turns the bytes a terminal sends for keys into PC keys: a character byte, or 0 and
// the key's scan code. Both forms of the cursor and editing keys, xterm modifiers,
// Alt as an Escape prefix, bracketed paste, UTF-8, and a lone Escape told apart from
// the start of a sequence by a short silence. The terminal's own replies (control
// strings, status reports) are swallowed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/vga.h"

namespace term {

struct KeyEvent {
  vga::Key key;
  bool is_break = false;    // Ctrl-C
  bool is_suspend = false;  // Ctrl-Z
  bool pasted = false;      // a key of a bracketed paste
  bool operator==(const KeyEvent& o) const {
    return key.ch == o.key.ch && key.scan == o.key.scan && is_break == o.is_break &&
           is_suspend == o.is_suspend && pasted == o.pasted;
  }
};

class KeyDecoder {
 public:
  // How long an Escape waits for the rest of a sequence before it counts alone.
  static constexpr std::int64_t kEscapeWaitNs = 25'000'000;
  // How long a paste, or a control string from the terminal, may go without a byte
  // before it is taken as ended: a stray start never locks the keyboard, and a slow
  // link does not cut a long paste.
  static constexpr std::int64_t kEndWaitNs = 1'000'000'000;

  // Bytes that arrived at time now (ns); the keys they complete go to out.
  void Feed(const std::uint8_t* bytes, std::size_t n, std::int64_t now, std::vector<KeyEvent>& out);
  // When the decoder must be given the time again (Expire); -1 when it need not.
  std::int64_t deadline() const;
  // Time has reached now: past the deadline, what is held back is decoded as it is.
  void Expire(std::int64_t now, std::vector<KeyEvent>& out);
  // A keyboard flush: whatever has arrived so far gives no key, also once the rest of a
  // sequence it started comes in. Ctrl-C still breaks.
  void Flush() { stale_ = pending_.size(); }

  bool in_paste() const { return paste_; }

  // What DEL (127) is. Most terminals send it for Backspace; board terminals send it for
  // Delete, and BS (8) for Backspace. BS is Backspace from any terminal.
  enum class Del {
    kBackspace,
    kDelete,
    // Backspace until the first BS comes: a terminal that sends BS for Backspace is a
    // board terminal's kind, and its DEL is Delete from then on.
    kBackspaceUntilBs,
  };
  void SetDel(Del d) { del_ = d; }
  Del del() const { return del_; }
  // A code page 437 terminal: bytes from 80h up are its characters, not UTF-8.
  void SetCp437(bool on) { cp437_ = on; }

 private:
  void SawBackspace() {
    if (del_ == Del::kBackspaceUntilBs) del_ = Del::kDelete;
  }
  // Decodes what it can of pending_; with flush, an incomplete sequence is taken as
  // far as it goes instead of waiting.
  void Decode(bool flush, std::vector<KeyEvent>& out);
  // Length of a complete sequence at pending_[i] and its keys; 0 when more bytes are
  // needed.
  std::size_t Sequence(std::size_t i, bool flush, std::vector<KeyEvent>& out);
  // alt: behind an Escape of its own (Alt with the key).
  std::size_t Csi(std::size_t i, std::vector<KeyEvent>& out, bool alt = false);
  std::size_t Utf8(std::size_t i, bool flush, std::vector<KeyEvent>& out);
  std::size_t Pasted(std::size_t i, bool flush, std::vector<KeyEvent>& out);
  std::size_t InString(std::size_t i, bool flush, std::vector<KeyEvent>& out);

  std::string pending_;
  std::int64_t now_ = 0;        // of the bytes being decoded
  std::int64_t deadline_ = -1;  // of a lone Escape or a cut-off sequence
  bool paste_ = false;
  bool paste_cr_ = false;       // the last pasted byte was CR (a following LF is the same line end)
  bool string_ = false;         // inside a control string (OSC, DCS, APC) the terminal sends
  std::int64_t mode_end_ = -1;  // when the paste or the control string is taken as ended
  std::size_t stale_ = 0;       // bytes at the front of pending_ that arrived before a flush
  Del del_ = Del::kBackspace;
  bool cp437_ = false;
};

}  // namespace term
