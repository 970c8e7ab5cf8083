// CPU while the program idles at the menu with the title moving: the real program on
// a pseudo-terminal, its CPU time over ten seconds of wall time.
#include "pty_child.h"

int main() {
  bench::PtyChild child;
  if (!child.Start(TVX_APP_BINARY)) {
    std::perror("forkpty");
    return 1;
  }
  // The start-up fades take 1.83 s; measure well after them.
  std::int64_t from = child.started_ns + 3'000'000'000;
  std::int64_t to = from + 10'000'000'000;
  bench::SleepUntil(from);
  std::int64_t cpu0 = child.CpuNs();
  std::size_t bytes0 = child.bytes;
  bench::SleepUntil(to);
  std::int64_t cpu1 = child.CpuNs();
  std::size_t bytes1 = child.bytes;
  child.Type("\x1b");
  int code = child.Wait();
  double share = static_cast<double>(cpu1 - cpu0) / static_cast<double>(to - from);
  bench::Row("CPU idling at the menu, share of one core",
             bench::Fmt("%.3f %%", 100 * share) + " (" +
                 bench::Fmt("%.1f ms", static_cast<double>(cpu1 - cpu0) / 1e6) + " in 10 s)",
             "<= 1 %");
  bench::Row("bytes to the terminal per second at the menu",
             bench::Fmt("%.0f", static_cast<double>(bytes1 - bytes0) / 10.0), "-");
  return code == 0 ? 0 : 1;
}
