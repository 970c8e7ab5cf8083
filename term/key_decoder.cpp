#include "term/key_decoder.h"

#include <array>
#include <cstring>

#include "console/cp437.h"
#include "console/keyboard.h"
#include "console/pc_keys.h"

namespace term {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

using namespace pckeys;

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta); alt: the sequence came
// behind an Escape of its own, as some terminals send Alt with these keys.
KeyEvent Extended(const Scan& s, int modifier, bool alt = false) {
  int bits = modifier > 1 ? modifier - 1 : 0;
  if (alt) bits |= 2;
  std::uint8_t code = s.plain;
  if ((bits & 4) != 0)
    code = s.ctrl;
  else if ((bits & (2 | 8)) != 0)
    code = s.alt;
  else if ((bits & 1) != 0)
    code = s.shift;
  return {{0, code}, false};
}

KeyEvent Char(std::uint8_t c) { return {{c, 0}, false}; }

// The keys behind "ESC [ n ~".
bool TildeKey(int n, Scan& s) {
  switch (n) {
    case 1:
    case 7:
      s = kHome;
      return true;
    case 2:
      s = kIns;
      return true;
    case 3:
      s = kDel;
      return true;
    case 4:
    case 8:
      s = kEnd;
      return true;
    case 5:
      s = kPgUp;
      return true;
    case 6:
      s = kPgDn;
      return true;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      s = FKey(n - 10);
      return true;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      s = FKey(n - 11);
      return true;
    case 23:
    case 24:
      s = FKey(n - 12);
      return true;
    default:
      return false;
  }
}

// The keys behind a final byte of "ESC [ 1 ; m X" or "ESC O X".
bool LetterKey(std::uint8_t f, Scan& s) {
  switch (f) {
    case 'A':
      s = kUp;
      return true;
    case 'B':
      s = kDown;
      return true;
    case 'C':
      s = kRight;
      return true;
    case 'D':
      s = kLeft;
      return true;
    case 'H':
      s = kHome;
      return true;
    case 'F':
      s = kEnd;
      return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      s = FKey(f - 'P' + 1);
      return true;
    default:
      return false;
  }
}

}  // namespace

void KeyDecoder::Feed(const std::uint8_t* bytes, std::size_t n, std::int64_t now,
                      std::vector<KeyEvent>& out) {
  now_ = now;
  if ((paste_ || string_) && now >= mode_end_) Expire(now, out);
  pending_.append(reinterpret_cast<const char*>(bytes), n);
  Decode(false, out);
  // A slow link may take long over a paste: it ends only after a silence that long.
  if (paste_ || string_) mode_end_ = now + kEndWaitNs;
  deadline_ = (!pending_.empty() && !paste_ && !string_) ? now + kEscapeWaitNs : -1;
}

std::int64_t KeyDecoder::deadline() const {
  if (paste_ || string_) return deadline_ >= 0 && deadline_ < mode_end_ ? deadline_ : mode_end_;
  return deadline_;
}

void KeyDecoder::Expire(std::int64_t now, std::vector<KeyEvent>& out) {
  now_ = now;
  if ((paste_ || string_) && now >= mode_end_) {
    // No end came: the paste is over, and what it held back counts as typed; a control
    // string is dropped as far as it came.
    paste_ = string_ = false;
    Decode(true, out);
    deadline_ = -1;
    return;
  }
  if (deadline_ < 0 || now < deadline_) return;
  Decode(true, out);
  deadline_ = -1;
}

void KeyDecoder::Decode(bool flush, std::vector<KeyEvent>& out) {
  std::size_t i = 0;
  while (i < pending_.size()) {
    const std::size_t keys = out.size();
    const bool pasting = paste_;
    std::size_t n = pasting   ? Pasted(i, flush, out)
                    : string_ ? InString(i, flush, out)
                              : Sequence(i, flush, out);
    if (pasting)
      for (std::size_t k = keys; k < out.size(); ++k) out[k].pasted = !out[k].is_break;
    if (i < stale_) {
      // Typed before a flush: only a break survives.
      std::size_t kept = keys;
      for (std::size_t k = keys; k < out.size(); ++k)
        if (out[k].is_break || out[k].is_suspend) out[kept++] = out[k];
      out.resize(kept);
    }
    if (n == 0) break;
    i += n;
  }
  pending_.erase(0, i);
  stale_ = stale_ > i ? stale_ - i : 0;
}

std::size_t KeyDecoder::Sequence(std::size_t i, bool flush, std::vector<KeyEvent>& out) {
  auto at = [this](std::size_t k) { return static_cast<std::uint8_t>(pending_[k]); };
  const std::size_t left = pending_.size() - i;
  const std::uint8_t b = at(i);

  if (b == kEsc) {
    if (left == 1) {
      if (!flush) return 0;
      out.push_back(Char(27));
      return 1;
    }
    // Escape with another byte behind it is Alt with that key, as the shared key table
    // has it: its key or none, never an Escape.
    const std::uint8_t c = at(i + 1);
    if (c == kEsc) {
      // Alt with a key that sends a sequence, or two Escapes; the first one alone when a
      // flush came between them.
      const bool flushed_between = i < stale_ && i + 1 >= stale_;
      if (left == 2 && !flush && !flushed_between) return 0;
      if (left > 2 && !flushed_between && (at(i + 2) == '[' || at(i + 2) == 'O')) {
        if (std::size_t n = Csi(i + 1, out, true); n != 0) return 1 + n;
        if (!flush) return 0;
      }
      out.push_back(Char(27));
      return 1;
    }
    if (c == ']' || c == 'P' || c == '_') {
      // OSC, DCS or APC: a reply from the terminal, swallowed to its end. Alone, the
      // two bytes are Alt with the key.
      if (left > 2) {
        string_ = true;
        mode_end_ = now_ + kEndWaitNs;
        return 2;
      }
      if (!flush) return 0;
    } else if (c == '[' || c == 'O') {
      if (std::size_t n = Csi(i, out); n != 0) return n;
      if (!flush) return 0;
      // Cut short by silence: Alt with the key, and the rest as keys of their own.
    }
    if (c == 3) {
      out.push_back({{3, 0}, true});
    } else if (c == 26) {
      out.push_back({{26, 0}, false, true});
    } else if (c >= 0x80) {
      // Alt with a character of no PC key: nothing, the whole character taken.
      std::vector<KeyEvent> none;
      std::size_t n = Sequence(i + 1, flush, none);
      return n == 0 ? 0 : 1 + n;
    } else if (c == 0x7F && del_ == Del::kDelete) {
      out.push_back({{0, kDel.alt}, false});  // DEL is Delete there
    } else {
      if (c == 0x08) SawBackspace();
      const char key = c == 0x7F || c == 0x08 ? '\b' : static_cast<char>(c);
      if (std::uint8_t scan = console::AltScan(key); scan != 0) out.push_back({{0, scan}, false});
    }
    return 2;
  }
  if (b == 3) {
    out.push_back({{3, 0}, true});
    return 1;
  }
  if (b == 26) {
    out.push_back({{26, 0}, false, true});
    return 1;
  }
  if (b == 0x7F && del_ == Del::kDelete) {
    out.push_back(Extended(kDel, 1));
    return 1;
  }
  if (b == 0x7F || b == 0x08) {  // Backspace, in either of its forms
    if (b == 0x08) SawBackspace();
    out.push_back(Char(8));
    return 1;
  }
  if (b == 0) {  // Ctrl+Space / Ctrl+@, which the PC keyboard gives as Ctrl+2
    out.push_back({{0, 0x03}, false});
    return 1;
  }
  if (b < 0x80) {
    out.push_back(Char(b));
    return 1;
  }
  return Utf8(i, flush, out);
}

// "ESC [" or "ESC O", parameters, intermediates, a final byte. Unknown sequences are
// swallowed whole so that none of their bytes turns into a key.
std::size_t KeyDecoder::Csi(std::size_t i, std::vector<KeyEvent>& out, bool alt) {
  auto at = [this](std::size_t k) { return static_cast<std::uint8_t>(pending_[k]); };
  const bool ss3 = at(i + 1) == 'O';
  std::size_t j = i + 2;
  int params[4] = {0, 0, 0, 0};
  int count = 0;
  bool private_marker = false;
  for (; j < pending_.size(); ++j) {
    std::uint8_t c = at(j);
    if (c >= '0' && c <= '9') {
      if (count == 0) count = 1;
      if (count <= 4 && params[count - 1] < 10000)
        params[count - 1] = params[count - 1] * 10 + (c - '0');
    } else if (c == ';') {
      if (count == 0) count = 1;
      ++count;
    } else if (c >= 0x3C && c <= 0x3F) {
      private_marker = true;
    } else if (c == ':') {
      // sub-parameters: not used by any key we read
    } else if (c == '$' && count == 1 && !ss3 && !private_marker) {
      break;  // rxvt's Shift form, "ESC [ 2 $"
    } else if (c >= 0x20 && c <= 0x2F) {
      // intermediates
    } else {
      break;
    }
    if (j - i > 40) return j - i;  // runaway: drop what came so far
  }
  if (j >= pending_.size()) return 0;
  const std::uint8_t f = at(j);
  if (f < 0x40 && f != '$') return j - i;  // broken off by a control byte: drop it
  std::size_t len = j - i + 1;
  const int p1 = count >= 1 ? params[0] : 0;
  int mod = count >= 2 ? params[1] : 1;
  if (private_marker) return len;
  // A key's sequence with two parameters always has 1 first; anything else is a report
  // (the cursor position's "ESC [ row ; col R" looks like a modified F3).
  if (count >= 2 && p1 != 1 && f != '~' && f != '$' && f != '^' && f != '@') return len;
  Scan s;

  if (ss3) {
    if (LetterKey(f, s)) {
      out.push_back(Extended(s, count >= 1 ? (count >= 2 ? mod : p1) : 1, alt));
    } else if (f == 'M') {
      out.push_back(Char(13));  // keypad Enter
    } else if (f >= 'j' && f <= 'y') {
      out.push_back(Char(static_cast<std::uint8_t>("*+,-./0123456789"[f - 'j'])));
    } else if (f >= 'a' && f <= 'd') {
      // rxvt's Ctrl+arrows
      constexpr Scan kArrows[] = {kUp, kDown, kRight, kLeft};
      out.push_back(Extended(kArrows[f - 'a'], 5, alt));
    }
    return len;
  }

  if (f == '[' && count == 0) {
    // The Linux console's F1..F5: "ESC [ [ A" to "ESC [ [ E".
    if (j + 1 >= pending_.size()) return 0;
    std::uint8_t k = at(j + 1);
    if (k >= 'A' && k <= 'E') out.push_back(Extended(FKey(k - 'A' + 1), 1, alt));
    return len + 1;
  }
  if (count == 0 && (f == 'K' || f == '@' || f == 'U' || f == 'V')) {
    // Board terminals: End, Insert, PgDn, PgUp.
    out.push_back(Extended(f == 'K' ? kEnd : f == '@' ? kIns : f == 'U' ? kPgDn : kPgUp, 1));
    return len;
  }
  if (f == '~' || f == '$' || f == '^' || f == '@') {
    if (p1 == 200 && f == '~' && !alt) {
      paste_ = true;
      paste_cr_ = false;
      mode_end_ = now_ + kEndWaitNs;
    } else if (TildeKey(p1, s)) {
      if (f == '$') mod = 2;
      if (f == '^') mod = 5;
      if (f == '@') mod = 6;
      out.push_back(Extended(s, mod, alt));
    }
    return len;
  }
  if (f == 'Z') {
    out.push_back({{0, 0x0F}, false});  // Shift+Tab
    return len;
  }
  if (LetterKey(f, s)) {
    out.push_back(Extended(s, mod, alt));
    return len;
  }
  if (f >= 'a' && f <= 'd' && count == 0) {
    // rxvt's Shift+arrows
    constexpr Scan kArrows[] = {kUp, kDown, kRight, kLeft};
    out.push_back(Extended(kArrows[f - 'a'], 2, alt));
  }
  return len;
}

std::size_t KeyDecoder::Utf8(std::size_t i, bool flush, std::vector<KeyEvent>& out) {
  auto at = [this](std::size_t k) { return static_cast<std::uint8_t>(pending_[k]); };
  const std::uint8_t b = at(i);
  if (cp437_) {
    out.push_back(Char(b));
    return 1;
  }
  std::size_t need;
  char32_t c;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    c = b & 0x07;
  } else {
    return 1;  // not a lead byte
  }
  std::size_t k = 1;
  for (; k < need && i + k < pending_.size(); ++k) {
    std::uint8_t cont = at(i + k);
    if ((cont & 0xC0) != 0x80) return k;  // broken: drop what came before this byte
    c = (c << 6) | (cont & 0x3F);
  }
  if (k < need) return flush ? k : 0;
  int byte = cp437::TypedByte(c);
  if (byte >= 0) out.push_back(Char(static_cast<std::uint8_t>(byte)));
  return need;
}

std::size_t KeyDecoder::Pasted(std::size_t i, bool flush, std::vector<KeyEvent>& out) {
  static constexpr char kEnd[] = "\x1b[201~";
  constexpr std::size_t kEndLen = sizeof kEnd - 1;
  const std::uint8_t b = static_cast<std::uint8_t>(pending_[i]);
  const bool was_cr = paste_cr_;
  paste_cr_ = false;
  if (b == kEsc) {
    std::size_t have = pending_.size() - i;
    std::size_t cmp = have < kEndLen ? have : kEndLen;
    if (pending_.compare(i, cmp, kEnd, cmp) == 0) {
      if (have < kEndLen) {
        paste_cr_ = was_cr;
        return flush ? have : 0;
      }
      paste_ = false;
      return kEndLen;
    }
    return 1;  // an Escape inside pasted text is not a key
  }
  if (b == '\r') {
    out.push_back(Char(13));
    paste_cr_ = true;
    return 1;
  }
  if (b == '\n') {
    if (!was_cr) out.push_back(Char(13));
    return 1;
  }
  if (b == '\t' || (b >= 0x20 && b < 0x7F)) {
    out.push_back(Char(b));
    return 1;
  }
  if (b == 3) {
    // Ctrl-C is never text: a paste without its end must not lock the keyboard.
    out.push_back({{3, 0}, true});
    return 1;
  }
  if (b < 0x80) return 1;  // other control bytes, Ctrl-Z among them, are not text
  return Utf8(i, flush, out);
}

// Inside a control string: everything up to BEL or ST ("ESC \\") goes. Another Escape or
// a control byte cannot be part of it: the string is broken off there and the byte
// decoded as a key (CAN only cancels it).
std::size_t KeyDecoder::InString(std::size_t i, bool flush, std::vector<KeyEvent>& out) {
  const std::uint8_t b = static_cast<std::uint8_t>(pending_[i]);
  if (b == 7 || b == 0x18) {
    string_ = false;
    return 1;
  }
  if (b == kEsc) {
    if (i + 1 >= pending_.size()) return 0;
    string_ = false;
    if (pending_[i + 1] == '\\') return 2;
    return Sequence(i, flush, out);
  }
  if (b < 0x20) {
    string_ = false;
    return Sequence(i, flush, out);
  }
  return 1;
}

}  // namespace term
