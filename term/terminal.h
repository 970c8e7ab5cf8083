// Running the program in the user's terminal.
#pragma once
#include <optional>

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
  // --charset; none: as the locale's character set says.
  std::optional<term::Charset> charset;
  bool reduced_motion = false;  // --reduced-motion
};

// Runs program on the terminal that stdin and stdout are connected to and returns its
// exit code. Without a terminal it says so on stderr and returns 1.
int RunInTerminal(void (*program)(), const TerminalOptions& options = {});

}  // namespace console
