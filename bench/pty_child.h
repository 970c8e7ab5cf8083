// The built program on a pseudo-terminal of 80x25, its output read and thrown away as
// a terminal would take it, for the benchmarks that time the real binary.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace bench {

inline std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

inline void SleepUntil(std::int64_t t) {
  timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

// Time a frame of the emulated display takes, and the ideal length of a run that is
// Escape at the first menu turn: four fades of 64 frames, one 70 ms turn, the credit
// sweeps' 48 waits of 2 ms.
constexpr double kFrameSeconds = 14268123e-9;
constexpr double kIdealRunSeconds = 4 * 64 * kFrameSeconds + 0.070 + 48 * 0.002;

class PtyChild {
 public:
  // Starts the program; returns false if the pseudo-terminal cannot be had.
  bool Start(const char* binary) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    started_ns = NowNs();
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return false;
    if (pid == 0) {
      setenv("COLORTERM", "truecolor", 1);
      setenv("TERM", "xterm-256color", 1);
      execl(binary, binary, static_cast<char*>(nullptr));
      _exit(127);
    }
    drain_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
          bytes += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;  // EIO once the program has gone
        }
      }
    });
    return true;
  }

  void Type(const std::string& s) {
    if (write(master, s.data(), s.size()) < 0) std::perror("write to the pty");
  }

  // CPU time the program has used, in ns.
  std::int64_t CpuNs() const {
    std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    long long ns = -1;
    if (std::fscanf(f, "%lld", &ns) != 1) ns = -1;
    std::fclose(f);
    return ns;
  }

  // Waits for the end; returns the exit code and sets ended_ns.
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    ended_ns = NowNs();
    if (drain_.joinable()) drain_.join();
    close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid = -1;
  int master = -1;
  std::int64_t started_ns = 0, ended_ns = 0;
  std::atomic<std::size_t> bytes{0};

 private:
  std::thread drain_;
};

// One row of the table bench/run prints.
inline void Row(const char* what, const std::string& measured, const char* limit) {
  std::printf("| %s | %s | %s |\n", what, measured.c_str(), limit);
}

inline std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace bench
