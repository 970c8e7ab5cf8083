// The program in Debian's xterm on an X server of the test's own, its picture read back
// from the server: the start-up fade must show as a rise through many levels of
// brightness, not as a cut, in the colour mode the program picks by itself and in the
// palette mode.
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, Status) would change its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

std::int64_t Monotonic() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(std::int64_t t) {
  timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

bool OnPath(const char* program) {
  const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// An X server on a display nobody uses, with a black root window.
class OwnX {
 public:
  OwnX(int w, int h) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-br",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    display_ = ::XOpenDisplay(name_.c_str());
  }
  ~OwnX() {
    if (display_ != nullptr) ::XCloseDisplay(display_);
    Stop(pid_);
  }
  OwnX(const OwnX&) = delete;
  OwnX& operator=(const OwnX&) = delete;

  Display* display() const { return display_; }
  const std::string& name() const { return name_; }

  // The mean of r, g and b over the screen, 0 to 255.
  double Brightness() {
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes a;
    ::XGetWindowAttributes(display_, root, &a);
    XImage* image = ::XGetImage(display_, root, 0, 0, static_cast<unsigned>(a.width),
                                static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        sum += static_cast<double>((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3;
      }
    XDestroyImage(image);
    return sum / (static_cast<double>(a.width) * a.height);
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

// The program in an 80x25 xterm in the screen's top left corner, as a user starts it:
// TERM as xterm sets it, no COLORTERM.
pid_t StartXterm(const std::string& display, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("COLORTERM");
    ::unsetenv("XTERM_VERSION");
    ::unsetenv("TMUX");
    std::vector<std::string> argv = {"xterm", "-tn", "xterm", "-geometry", "80x25+0+0",   "-b",
                                     "0",     "-bw", "0",     "-e",        TVX_APP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> p;
    for (auto& a : argv) p.push_back(a.data());
    p.push_back(nullptr);
    ::execvp("xterm", p.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

TEST(Xterm, TheStartUpFadeRisesThroughTheLevelsOfItsSteps) {
  if (!OnPath("xterm") || !OnPath("Xvfb")) GTEST_SKIP() << "xterm or Xvfb is not installed";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--colors=palette"}}) {
    SCOPED_TRACE(args.empty() ? "the mode it picks" : args[0]);
    OwnX x(640, 400);
    ASSERT_NE(x.display(), nullptr) << "no X server";
    pid_t xterm = StartXterm(x.name(), args);
    ASSERT_GT(xterm, 0);
    // Every 20 ms until the picture has risen and then stayed as it is for a second.
    std::vector<double> seen;
    std::int64_t t = Monotonic();
    const std::int64_t end = t + 15'000'000'000;
    for (std::size_t same = 0; t < end && !(same >= 50 && seen.back() > 1); t += 20'000'000) {
      SleepUntil(t);
      seen.push_back(x.Brightness());
      same = seen.size() > 1 && seen.back() == seen[seen.size() - 2] ? same + 1 : 0;
    }
    Stop(xterm);
    std::string series;
    for (double v : seen) series += std::to_string(std::lround(v * 100)) + " ";
    ASSERT_FALSE(seen.empty());
    // The menu at the end; before the program's first picture xterm may show its own
    // white window for a moment.
    const double hi = seen.back();
    ASSERT_GT(hi, 5) << "the menu never showed: " << series;
    const double margin = hi * 0.02;
    std::size_t from = 0;
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i] > hi + margin) from = i + 1;
    // The levels between black and the menu on the way up.
    std::set<long> levels;
    for (std::size_t i = from; i < seen.size() && seen[i] < hi - margin; ++i)
      if (seen[i] > margin) levels.insert(std::lround(seen[i] * 100));
    EXPECT_GE(levels.size(), 8u) << "brightness x100 every 20 ms: " << series;
  }
}
