// Running the program in the user's terminal.
#pragma once

namespace console {

// What the command line can say about the terminal.
struct TerminalOptions {
  // "16", "256", "24bit" or "palette"; nullptr: as the terminal says of itself.
  const char* colors = nullptr;
};

// Runs program on the terminal that stdin and stdout are connected to and returns its
// exit code. Without a terminal it says so on stderr and returns 1.
int RunInTerminal(void (*program)(), const TerminalOptions& options = {});

}  // namespace console
