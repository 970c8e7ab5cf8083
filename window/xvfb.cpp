/*
 * Runs an X server as a child process for the lifetime of the object: Start forks it, reads its
 * display number from a pipe and exports that to the environment, and the destructor stops and
 * reaps it. SDL reads these variables when its video starts, so Start must come first.
 */
#include "window/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace window {

bool Xvfb::Installed() {
  const char* path = ::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    std::size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    std::string file = dirs.substr(from, to - from) + "/Xvfb";
    if (::access(file.c_str(), X_OK) == 0) return true;
    // Past the last entry this exceeds the size and ends the loop: for "/bin", from goes from 0 to
    // 5.
    from = to + 1;
  }
  return false;
}

bool Xvfb::Start(int w, int h, std::string& error) {
  int fds[2];
  if (::pipe(fds) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
  const std::string fd = std::to_string(fds[1]);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // A test killed before its destructor runs must not leave the server behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took hold, no signal would ever come; a changed parent pid
    // reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::close(fds[0]);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    // -displayfd: the server takes the first free display and tells us its number.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  // Ends at the newline ("99\n" gives "99"), after ten silent seconds, or at end of file, which a
  // failed exec brings because the parent closed its own write end.
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    error = "Xvfb did not start";
    return false;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  return true;
}

Xvfb::~Xvfb() {
  // With pid_ still -1, kill would signal every process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status;
  ::waitpid(pid_, &status, 0);
}

}  // namespace window
