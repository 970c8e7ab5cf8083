#include "term/tty.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "console/textfile.h"
#include "term/winsize.h"

namespace term {

namespace {

// Every signal whose default action ends the process, but the file-size limit's, which
// is ignored for the run: a write beyond the limit then fails with EFBIG and is reported
// like a full disk.
std::vector<int> FatalSignals() {
  std::vector<int> s = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                        SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                        SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
#ifdef SIGSTKFLT
  s.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  s.push_back(SIGPWR);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) s.push_back(sig);
  return s;
}

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Everything the handlers touch is set up before they are installed and changed
// only by flipping which of two buffers is live.
struct RestoreBuffer {
  // The modes, sixteen colours as the terminal gave them, the cursor's place.
  char text[2048];
  std::size_t size;
};
RestoreBuffer g_buffers[2];
volatile sig_atomic_t g_live = 0;
volatile sig_atomic_t g_active = 0;
// The terminal has been given back for a stop and is not raw now.
volatile sig_atomic_t g_stopped = 0;
volatile sig_atomic_t g_resumed = 0;
int g_in_fd = -1, g_out_fd = -1;
// A door's connection may be a socket: no modes to set or give back there.
bool g_is_tty = true;
termios g_saved;
termios g_raw;

struct Saved {
  int sig;
  struct sigaction action;
};
std::vector<Saved> g_previous;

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

termios MakeRaw(const termios& t) {
  termios raw = t;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // Reads never block: the front end polls before it reads.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Only async-signal-safe calls from here on.
void PutBack(int how) {
  const RestoreBuffer& b = g_buffers[g_live];
  std::atomic_signal_fence(std::memory_order_acquire);
  WriteAll(g_out_fd, b.text, b.size);
  if (g_is_tty) ::tcsetattr(g_in_fd, how, &g_saved);
}

void OnFatalSignal(int sig) {
  int saved_errno = errno;
  // An application half written is never left behind under a temporary name.
  console::TextFileAbandon();
  if (g_active) {
    g_active = 0;
    if (!g_stopped) PutBack(TCSANOW);
  }
  // SA_RESETHAND has put the default action back: raised again, the signal ends
  // the program as it would have without us (a crash still dumps core).
  ::raise(sig);
  errno = saved_errno;
}

// Takes the default action of a stop signal now: the process stops here and goes on
// when it is continued (at once, where the stop is discarded: an orphaned process group).
void StopHere(int sig) {
  struct sigaction dfl, mine;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::raise(sig);
  sigset_t old;
  ::sigprocmask(SIG_UNBLOCK, &only, &old);  // the stop happens here
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(sig, &mine, nullptr);
}

// Raw again after a stop, unless the program was continued in the background: a
// full-screen program waits for the foreground, so it stops once more until then.
void BackToRaw() {
  if (!g_active) return;
  if (!g_is_tty) {
    g_stopped = 0;
    g_resumed = 1;
    PostResize();
    return;
  }
  if (g_stopped && ::tcgetpgrp(g_in_fd) != ::getpgrp()) {
    StopHere(SIGTTOU);
    // Continued in the background again (bg): the shell keeps the terminal; the SIGCONT
    // of a later fg brings us back here.
    if (::tcgetpgrp(g_in_fd) != ::getpgrp()) return;
  }
  if (g_stopped) {
    // Whatever the user set while we were stopped is what the end gives back.
    termios now;
    if (::tcgetattr(g_in_fd, &now) == 0) {
      g_saved = now;
      g_raw = MakeRaw(now);
    }
  }
  ::tcsetattr(g_in_fd, TCSANOW, &g_raw);
  g_stopped = 0;
  g_resumed = 1;
  PostResize();
}

void OnStopSignal(int sig) {
  int saved_errno = errno;
  if (g_active && !g_stopped) {
    PutBack(TCSADRAIN);
    g_stopped = 1;
  }
  StopHere(sig);
  BackToRaw();
  errno = saved_errno;
}

void OnContinue(int) {
  int saved_errno = errno;
  // After a stop of our own the stop handler has done it already; this is for SIGSTOP,
  // which cannot be caught, and for whatever a shell did to the modes meanwhile.
  BackToRaw();
  errno = saved_errno;
}

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigfillset(&sa.sa_mask);
  Saved s;
  s.sig = sig;
  if (::sigaction(sig, &sa, &s.action) != 0) return;
  // A signal the parent ignores (nohup's SIGHUP, a pipeline's SIGPIPE) stays ignored.
  if (handler == OnFatalSignal && s.action.sa_handler == SIG_IGN) {
    ::sigaction(sig, &s.action, nullptr);
    return;
  }
  g_previous.push_back(s);
}

}  // namespace

bool EnterRawMode(int in_fd, int out_fd, std::string& error) {
  if (g_active) {
    error = "the terminal is already in use by this program";
    return false;
  }
  g_is_tty = ::isatty(in_fd) != 0;
  if (g_is_tty && ::tcgetattr(in_fd, &g_saved) != 0) {
    error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return false;
  }
  g_in_fd = in_fd;
  g_out_fd = out_fd;
  g_raw = MakeRaw(g_saved);
  g_stopped = 0;
  g_resumed = 0;

  g_previous.clear();
  for (int sig : FatalSignals()) Install(sig, OnFatalSignal, SA_RESETHAND);
  for (int sig : kStopSignals) Install(sig, OnStopSignal, SA_RESTART);
  Install(SIGCONT, OnContinue, SA_RESTART);
  // A SIGXFSZ sent from outside would end the run with the terminal left raw. (The file
  // writes hold it off themselves, in every front end, for as long as a file is open.)
  Install(SIGXFSZ, SIG_IGN, 0);
  g_active = 1;

  if (g_is_tty && ::tcsetattr(in_fd, TCSANOW, &g_raw) != 0) {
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
  // The text is all there before a handler can see the buffer as live.
  std::atomic_signal_fence(std::memory_order_release);
  g_live = next;
}

void LeaveRawMode() {
  if (!g_active) return;
  // Handlers first, so none of them writes the restore text a second time.
  g_active = 0;
  for (auto it = g_previous.rbegin(); it != g_previous.rend(); ++it)
    ::sigaction(it->sig, &it->action, nullptr);
  g_previous.clear();
  if (!g_stopped) PutBack(TCSADRAIN);
  g_stopped = 0;
}

bool RawModeActive() { return g_active != 0; }

void Suspend() {
  if (g_active) ::kill(0, SIGTSTP);
}

bool TakeResumed() {
  if (!g_resumed) return false;
  g_resumed = 0;
  return true;
}

}  // namespace term
