// The terminal's modes: raw input for the run, and the way back on every way out,
// from the normal end to a crash, and for the time the program is stopped. The way back
// is prepared ahead, so that a signal handler only has to write it and reset the line
// discipline.
#pragma once
#include <string>

namespace term {

// Raw mode on in_fd (no echo, no line editing, no signals from keys: Ctrl-C is a byte)
// and handlers for the signals: every signal that would end the program restores the
// terminal and then lets the signal take its course; the stop signals restore it, stop,
// and make it raw again when the program is continued. A file-size limit is ignored for
// the run, so that it fails the write instead of killing the program. One at a time per
// process. An in_fd that is no terminal (a door's socket) gets the handlers alone.
bool EnterRawMode(int in_fd, int out_fd, std::string& error);

// Bytes that give the screen back (modes, colours, cursor); kept ready for the
// handlers. Safe to call again whenever they change.
void SetRestoreText(const std::string& text);

// Writes the restore text, puts the saved modes back and removes the handlers.
// Does nothing when raw mode is not on.
void LeaveRawMode();

bool RawModeActive();

// Stops the program as the terminal's suspend key would (the keys come as bytes in raw
// mode, so Ctrl-Z does it by hand): the whole process group, terminal restored first.
void Suspend();

// True once after the program has been continued from a stop: the terminal is raw again,
// and whoever draws on it must set up its modes, read its size and draw everything anew.
// The descriptor of ResizeFd() becomes readable when it happens.
bool TakeResumed();

}  // namespace term
