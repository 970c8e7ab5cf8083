#include "console/term/tty.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "console/textfile.h"

namespace term {

namespace {

constexpr std::array<int, 7> kFatalSignals = {SIGTERM, SIGHUP,  SIGINT, SIGQUIT,
                                              SIGABRT, SIGSEGV, SIGBUS};

// Everything the handlers touch is set up before they are installed and changed
// only by flipping which of two buffers is live.
struct RestoreBuffer {
  char text[512];
  std::size_t size;
};
RestoreBuffer g_buffers[2];
volatile sig_atomic_t g_live = 0;
volatile sig_atomic_t g_active = 0;
int g_in_fd = -1, g_out_fd = -1;
termios g_saved;
struct sigaction g_previous[kFatalSignals.size()];

void WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Only async-signal-safe calls from here on.
void PutBack(int how) {
  const RestoreBuffer& b = g_buffers[g_live];
  WriteAll(g_out_fd, b.text, b.size);
  ::tcsetattr(g_in_fd, how, &g_saved);
}

void OnFatalSignal(int sig) {
  int saved_errno = errno;
  // An application half written is never left behind under a temporary name.
  console::TextFileAbandon();
  if (g_active) {
    g_active = 0;
    PutBack(TCSANOW);
  }
  // SA_RESETHAND has put the default action back: raised again, the signal ends
  // the program as it would have without us (a crash still dumps core).
  ::raise(sig);
  errno = saved_errno;
}

}  // namespace

bool EnterRawMode(int in_fd, int out_fd, std::string& error) {
  if (g_active) {
    error = "the terminal is already in use by this program";
    return false;
  }
  if (::tcgetattr(in_fd, &g_saved) != 0) {
    error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return false;
  }
  g_in_fd = in_fd;
  g_out_fd = out_fd;
  termios raw = g_saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // Reads never block: the front end polls before it reads.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_RESETHAND;
  sigfillset(&sa.sa_mask);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
    ::sigaction(kFatalSignals[i], &sa, &g_previous[i]);
  g_active = 1;

  if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) {
    error = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
    LeaveRawMode();
    return false;
  }
  return true;
}

void SetRestoreText(const std::string& text) {
  int next = 1 - g_live;
  RestoreBuffer& b = g_buffers[next];
  b.size = text.size() < sizeof b.text ? text.size() : sizeof b.text;
  std::memcpy(b.text, text.data(), b.size);
  g_live = next;
}

void LeaveRawMode() {
  if (!g_active) return;
  // Handlers first, so none of them writes the restore text a second time.
  g_active = 0;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
    ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  PutBack(TCSADRAIN);
}

bool RawModeActive() { return g_active != 0; }

}  // namespace term
