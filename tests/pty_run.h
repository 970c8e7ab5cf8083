// The built program on an 80x25 pseudo-terminal whose other end is the test; its stderr
// apart, in a pipe.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tvxtest {

inline std::int64_t Monotonic() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

class PtyRun {
 public:
  // env: "NAME=value" sets, "NAME" alone unsets; COLORTERM is unset unless env sets it.
  PtyRun(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], 2);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      ::unsetenv("COLORTERM");
      for (const std::string& e : env) {
        std::size_t eq = e.find('=');
        if (eq == std::string::npos)
          ::unsetenv(e.c_str());
        else
          ::setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
      }
      std::vector<char*> argv = {const_cast<char*>(TVX_APP_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(TVX_APP_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    err_ = pipe_fds[0];
  }
  explicit PtyRun(const std::vector<std::string>& env, const char* arg = nullptr)
      : PtyRun(env, arg != nullptr ? std::vector<std::string>{arg} : std::vector<std::string>{}) {}
  ~PtyRun() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (err_ >= 0) ::close(err_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Takes in what the program writes until out holds what (from from on), it has gone,
  // or ten seconds have passed; whether what came.
  bool ReadUntil(const std::string& what, std::size_t from = 0) {
    const std::int64_t deadline = Monotonic() + 10'000'000'000;
    while (out.find(what, from) == std::string::npos) {
      std::int64_t now = Monotonic();
      if (now >= deadline) return false;
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>((deadline - now) / 1'000'000 + 1)) <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;  // EIO: the program has gone
      out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  void Type(const std::string& s) {
    ASSERT_EQ(::write(master_, s.data(), s.size()), ssize_t(s.size()));
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  // Reads the rest and waits for the end: the exit code, or 128 + the signal; -1 when
  // the program has not ended within ten seconds (it is then killed).
  int Wait() {
    ReadUntil(std::string(1, '\0') + "never");
    int status = 0;
    // Its terminal closed, the program may take a moment more to be gone.
    const std::int64_t deadline = Monotonic() + 10'000'000'000;
    pid_t got = 0;
    for (std::int64_t t = Monotonic();
         (got = ::waitpid(pid_, &status, WNOHANG)) == 0 && t < deadline;) {
      t += 10'000'000;
      timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
      ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    if (got != pid_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      status = -1;
    }
    ended_ = true;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_, buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out, err;

 private:
  pid_t pid_ = -1;
  int master_ = -1, err_ = -1;
  bool ended_ = false;
};

}  // namespace tvxtest
