/*
 * Doubles outgoing 255 bytes and filters incoming ones through a state machine, one byte at a
 * time. The state outlives each call, so one object must see all of a connection's bytes in order.
 * Command bytes are dropped without an answer.
 */
#include "term/telnet.h"

namespace term {

namespace {
constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
}  // namespace

std::string TelnetEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    out += c;
    // Where char is signed, 255 reads as -1 and would not match without the cast.
    if (static_cast<std::uint8_t>(c) == kIac) out += c;
  }
  return out;
}

void TelnetInput::Take(const std::uint8_t* in, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = in[i];
    switch (state_) {
      case State::kCr:
        // Set before the fall through, so 255 after a CR still starts a command and a second CR
        // waits for its own line end.
        state_ = State::kData;
        if (b == '\n' || b == 0) break;  // the rest of the line end
        [[fallthrough]];
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          out += static_cast<char>(b);
          if (b == '\r') state_ = State::kCr;
        }
        break;
      case State::kIac:
        if (b == kIac) {
          out += static_cast<char>(b);  // a data byte 255
          state_ = State::kData;
        } else if (b >= kWill && b <= kDont) {
          state_ = State::kOption;
        } else if (b == kSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // a two-byte command: NOP, AYT, BRK, GA, ...
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        // A doubled 255 inside a subnegotiation stays inside it; 255 240 ends it.
        state_ = b == kSe ? State::kData : State::kSub;
        break;
    }
  }
}

}  // namespace term
