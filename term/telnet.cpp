/*
 * Splits a telnet stream into data and commands with a state machine that keeps its place between
 * reads. Take passes each complete option command to Option and each subnegotiation to
 * Subnegotiation; replies, size and type then wait for the caller to collect them. Open comes
 * before the first Take, because it sets the role and marks the options asked for, by which Option
 * tells an answer from a new request.
 */
#include "term/telnet.h"

namespace term {

namespace {

// Take tests for the four verbs as one range, kWill to kDont, so they must stay contiguous.
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;
constexpr std::uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31;
constexpr std::uint8_t kIs = 0, kSend = 1;
// No subnegotiation this program reads is longer; a longer one is read to its end and
// dropped.
constexpr std::size_t kMostSub = 64;

// Built from a list of chars, so that option 0 (kBinary) stays in the string as a byte.
std::string Command(std::uint8_t verb, std::uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

const std::string kAskType = {static_cast<char>(kIac),   static_cast<char>(kSb),
                              static_cast<char>(kTtype), static_cast<char>(kSend),
                              static_cast<char>(kIac),   static_cast<char>(kSe)};

// What the server does on its own side, and lets the client do on its side.
bool OursAllowed(std::uint8_t option) {
  return option == kEcho || option == kSga || option == kBinary;
}
// Echo is missing here, so a server answers a client's offer to echo with DONT.
bool TheirsAllowed(std::uint8_t option) {
  return option == kBinary || option == kSga || option == kNaws || option == kTtype;
}

}  // namespace

// The cast matters where char is signed: byte 255 would compare as -1.
std::string TelnetEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    out += c;
    if (static_cast<std::uint8_t>(c) == kIac) out += c;
  }
  return out;
}

// The options are marked kAsked as they are sent, so the client's agreement later draws no second
// command from Option.
std::string TelnetInput::Open(bool server) {
  server_ = server;
  std::string s;
  if (server) {
    for (std::uint8_t o : {kEcho, kSga, kBinary}) {
      ours_[o] = Q::kAsked;
      s += Command(kWill, o);
    }
    theirs_[kBinary] = Q::kAsked;
    s += Command(kDo, kBinary);
  }
  for (std::uint8_t o : {kNaws, kTtype}) {
    theirs_[o] = Q::kAsked;
    s += Command(kDo, o);
  }
  return s;
}

std::string TelnetInput::TakeReply() {
  std::string r;
  r.swap(reply_);
  return r;
}

bool TelnetInput::TakeSize(int& cols, int& rows) {
  if (!size_told_) return false;
  size_told_ = false;
  cols = cols_;
  rows = rows_;
  return true;
}

// type_told_ stays set after the name is taken, which keeps later answers from replacing it.
bool TelnetInput::TakeTerminalType(std::string& name) {
  if (!type_told_ || type_taken_) return false;
  type_taken_ = true;
  name = type_;
  return true;
}

// RFC 1143 without the queue: the program never turns an option off of its own accord,
// so an option is off, on, or asked for.
void TelnetInput::Option(std::uint8_t verb, std::uint8_t option) {
  const bool theirs = verb == kWill || verb == kWont;
  const bool yes = verb == kWill || verb == kDo;
  // WILL and WONT speak of the client's side, DO and DONT of the program's. To a server, an
  // unasked DO 5 gets WONT 5, while WILL NAWS after Open's request only turns the option on.
  Q& q = theirs ? theirs_[option] : ours_[option];
  const bool allowed = theirs ? TheirsAllowed(option) : OursAllowed(option);
  const std::uint8_t agree = theirs ? kDo : kWill, refuse = theirs ? kDont : kWont;
  if (yes) {
    if (q == Q::kYes) return;
    const bool asked = q == Q::kAsked;
    if (!asked && !server_) return;  // the board's business
    if (!asked && !allowed) {
      reply_ += Command(refuse, option);
      return;
    }
    q = Q::kYes;
    if (!asked) reply_ += Command(agree, option);
    // The type may be requested only once the client has agreed to the option; type_asked_ keeps a
    // WONT and a new WILL from repeating the request.
    if (theirs && option == kTtype && !type_asked_) {
      type_asked_ = true;
      reply_ += kAskType;
    }
  } else {
    if (q == Q::kNo) return;
    const bool was_on = q == Q::kYes;
    q = Q::kNo;
    // Only an option that was on is acknowledged; a refusal of something asked for ends the
    // exchange.
    if (was_on && server_) reply_ += Command(refuse, option);
  }
}

void TelnetInput::Subnegotiation() {
  // Take stops storing at 65 bytes, one past kMostSub, which is how an overlong one is known here;
  // 64 still pass.
  if (sub_.size() > kMostSub || sub_.empty()) return;
  const auto at = [this](std::size_t k) { return static_cast<std::uint8_t>(sub_[k]); };
  // The option byte and two 16-bit numbers, high byte first: 31 0 132 0 43 is 132x43.
  if (at(0) == kNaws && sub_.size() == 5) {
    const int cols = at(1) << 8 | at(2), rows = at(3) << 8 | at(4);
    // Zero is "not known" for either.
    if (cols > 0 && rows > 0) {
      cols_ = cols;
      rows_ = rows;
      size_told_ = true;
    }
  } else if (at(0) == kTtype && sub_.size() >= 2 && at(1) == kIs && !type_told_) {
    std::string name;
    for (std::size_t k = 2; k < sub_.size(); ++k)
      if (at(k) > 0x20 && at(k) < 0x7F) name += sub_[k];
    type_ = name;
    type_told_ = true;
  }
}

void TelnetInput::Take(const std::uint8_t* in, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = in[i];
    switch (state_) {
      case State::kCr:
        // The CR itself has already gone out. Any byte but LF or NUL falls through as ordinary
        // input, so a command or another CR right after it is still recognised.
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
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          sub_.clear();
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // a two-byte command: NOP, AYT, BRK, GA, ...
        }
        break;
      case State::kOption:
        Option(verb_, b);
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIac)
          state_ = State::kSubIac;
        else if (sub_.size() <= kMostSub)
          sub_ += static_cast<char>(b);
        break;
      case State::kSubIac:
        if (b == kSe) {
          Subnegotiation();
          state_ = State::kData;
        } else {
          // A doubled 255 is one data byte, so a width of 255 arrives as 0 255 255. Another byte
          // after IAC is dropped and the subnegotiation goes on.
          if (b == kIac && sub_.size() <= kMostSub) sub_ += static_cast<char>(b);
          state_ = State::kSub;
        }
        break;
    }
  }
}

}  // namespace term
