// A telnet connection: the data byte 255 goes out doubled, and what comes in loses the
// telnet commands, the option negotiations and the line end's second byte (CR LF and
// CR NUL are one Enter). The caller's window size (NAWS, RFC 1073) and terminal type
// (TTYPE, RFC 1091) are picked out of it.
//
// As a telnet server of its own (--telnet) the program negotiates the options: it will
// echo and suppress go-ahead and send 8-bit data, and asks the client for 8-bit data, its
// size and its type; every other request is refused, and nothing already agreed is
// answered again, so no negotiation can loop. As a board's door the board has settled the
// options: the door asks only for the size and the type and answers nothing else.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace term {

// s with every 255 doubled.
std::string TelnetEscape(const std::string& s);

class TelnetInput {
 public:
  // What the program says first on the connection: the server's offers and requests, or
  // a door's two requests.
  std::string Open(bool server);

  // Appends the data bytes of the n bytes that arrived to out; a command cut off at the
  // end of a read is kept for the next one.
  void Take(const std::uint8_t* in, std::size_t n, std::string& out);

  // What is to go back to the client for the commands taken so far (sent as it is, not
  // escaped); emptied.
  std::string TakeReply();
  // The size the client last told, once: false when it told none since the last call.
  bool TakeSize(int& cols, int& rows);
  // The terminal type the client answered first, once.
  bool TakeTerminalType(std::string& name);

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac, kCr };
  // An option's state on one side of the connection.
  enum class Q : std::uint8_t { kNo, kYes, kAsked };
  void Option(std::uint8_t verb, std::uint8_t option);
  void Subnegotiation();

  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  bool server_ = false;
  std::array<Q, 256> ours_{}, theirs_{};
  std::string sub_;  // the subnegotiation being read, 255s undoubled
  std::string reply_;
  bool size_told_ = false;
  int cols_ = 0, rows_ = 0;
  bool type_asked_ = false, type_told_ = false, type_taken_ = false;
  std::string type_;
};

}  // namespace term
