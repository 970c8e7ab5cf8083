// Running the program in the user's terminal.
#pragma once

namespace console {

// Runs program on the terminal that stdin and stdout are connected to and returns its
// exit code. Without a terminal it says so on stderr and returns 1.
int RunInTerminal(void (*program)());

}  // namespace console
