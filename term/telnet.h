// The telnet connection a board hands a door: the data byte 255 goes out doubled, and
// what comes in loses the telnet commands and option negotiations the caller's client
// sends, and the line end's second byte (CR LF and CR NUL are one Enter). The board
// has negotiated the options already; the door answers none of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace term {

// s with every 255 doubled.
std::string TelnetEscape(const std::string& s);

class TelnetInput {
 public:
  // Appends the data bytes of the n bytes that arrived to out; a command cut off at the
  // end of a read is kept for the next one.
  void Take(const std::uint8_t* in, std::size_t n, std::string& out);

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac, kCr };
  State state_ = State::kData;
};

}  // namespace term
