// The terminal's size, and SIGWINCH turned into a readable file descriptor so that
// a resize wakes the front end's poll.
#pragma once

namespace term {

// Columns and rows of the terminal on fd; false when it does not say.
bool TerminalSize(int fd, int& cols, int& rows);

// Starts watching for SIGWINCH; false if the pipe cannot be made.
bool WatchResize();
void StopWatchingResize();
// The descriptor that becomes readable after a resize; -1 when not watching.
int ResizeFd();
// Empties it; true if a resize came since the last call.
bool TakeResize();
// Makes the descriptor readable as a resize does, from a signal handler (a resume).
void PostResize();

}  // namespace term
