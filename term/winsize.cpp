/*
 * A self-pipe carries SIGWINCH out of the handler: WatchResize opens it and installs the handler,
 * PostResize writes a byte, and TakeResize drains it.
 */
#include "term/winsize.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace term {

namespace {
int g_pipe[2] = {-1, -1};
struct sigaction g_previous;

void OnResize(int) { PostResize(); }
}  // namespace

bool TerminalSize(int fd, int& cols, int& rows) {
  winsize ws;
  std::memset(&ws, 0, sizeof ws);
  // A reported size of zero counts as failure too, and cols and rows then keep their old values.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  cols = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

bool WatchResize() {
  if (g_pipe[0] >= 0) return true;
  // Non-blocking, so the handler cannot stall on a full pipe and the drain in TakeResize ends once
  // it is empty.
  if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnResize;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGWINCH, &sa, &g_previous);
  return true;
}

void StopWatchingResize() {
  // The previous handler goes back before the descriptors close, so OnResize does not write to a
  // closed one.
  if (g_pipe[0] < 0) return;
  ::sigaction(SIGWINCH, &g_previous, nullptr);
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

int ResizeFd() { return g_pipe[0]; }

void PostResize() {
  // The interrupted code may be about to read errno, which a failed write would change.
  int saved_errno = errno;
  char b = 1;
  // Full pipe: a resize is already waiting to be seen, which is all that matters.
  if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &b, 1);
  errno = saved_errno;
}

bool TakeResize() {
  if (g_pipe[0] < 0) return false;
  // Several resizes between two calls give a single true.
  bool any = false;
  char buf[64];
  while (::read(g_pipe[0], buf, sizeof buf) > 0) any = true;
  return any;
}

}  // namespace term
