// The drop file a bulletin board writes for a door it runs: who is calling, on which
// node, for how long, with what terminal, and where the caller's connection is.
// DOOR32.SYS, DOOR.SYS (the 52-line form and the older 31-line one) and DORINFOn.DEF,
// told apart by the file's name in any case. Nothing in it is ever used as a path.
#pragma once
#include <string>

namespace term {

struct DropFile {
  enum class Comm { kLocal, kSerial, kTelnet };
  Comm comm = Comm::kLocal;
  int handle = -1;        // DOOR32.SYS line 2: the connection's descriptor (serial, telnet)
  std::string alias;      // as the board wrote it, bytes unchecked
  std::string node;       // digits
  long minutes_left = 0;  // of the caller's time on the board
  bool ansi = true;       // false: the caller's terminal takes plain ASCII alone
};

// Reads path into d. On failure false, and error holds "PATH: line N: what is wrong"
// (or "PATH: what is wrong" when no line is to blame).
bool ReadDropFile(const std::string& path, DropFile& d, std::string& error);

}  // namespace term
