// The terminal's modes: raw input for the run, and the way back on every way out,
// from the normal end to a crash. The way back is prepared ahead, so that a signal
// handler only has to write it and reset the line discipline.
#pragma once
#include <string>

namespace term {

// Raw mode on in_fd (no echo, no line editing, no signals from keys: Ctrl-C is
// a byte) and handlers for the signals that end the program, which restore the
// terminal and then let the signal take its course. One at a time per process.
bool EnterRawMode(int in_fd, int out_fd, std::string& error);

// Bytes that give the screen back (modes, colours, cursor); kept ready for the
// handlers. Safe to call again whenever they change.
void SetRestoreText(const std::string& text);

// Writes the restore text, puts the saved modes back and removes the handlers.
// Does nothing when raw mode is not on.
void LeaveRawMode();

bool RawModeActive();

}  // namespace term
