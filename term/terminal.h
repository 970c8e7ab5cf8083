// Running the program in the user's terminal.
#pragma once
#include <optional>

#include "term/callers.h"
#include "term/charset.h"
#include "term/colour.h"
#include "term/dropfile.h"

namespace console {

// What the command line can say about the terminal.
struct TerminalOptions {
  // --colors; none: as the terminal says of itself.
  std::optional<term::ColourDepth> colors;
  // --door: the program runs as a board's door, on the connection the drop file names.
  bool door = false;
  term::DropFile drop;
  // --telnet: standard input is a telnet caller's connection, and the run serves it.
  bool telnet = false;
  // --minutes: the telnet caller's time.
  long minutes = 15;
  // --keys; none: kAuto for a caller, kPc in a terminal.
  std::optional<term::Keys> keys;
  // --charset; none: as the locale's character set says.
  std::optional<term::Charset> charset;
  bool reduced_motion = false;  // --reduced-motion
};

// Runs program on the terminal that stdin and stdout are connected to and returns its
// exit code. Without a terminal it says so on stderr and returns 1.
int RunInTerminal(void (*program)(), const TerminalOptions& options = {});

}  // namespace console
