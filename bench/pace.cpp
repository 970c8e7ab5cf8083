// Pace: wall time from start to exit of the real program on a pseudo-terminal, Escape
// typed during the start-up fade, over the ideal length of that run.
#include "pty_child.h"

int main() {
  bench::PtyChild child;
  if (!child.Start(TVX_APP_BINARY)) {
    std::perror("forkpty");
    return 1;
  }
  // Halfway into the start-up fade-out: after the flush, before the menu.
  bench::SleepUntil(child.started_ns + 500'000'000);
  child.Type("\x1b");
  int code = child.Wait();
  double wall = static_cast<double>(child.ended_ns - child.started_ns) / 1e9;
  double ratio = wall / bench::kIdealRunSeconds;
  bench::Row("pace: start to exit, Escape during the start-up fade, over the ideal",
             bench::Fmt("%.4f", ratio) + " (" + bench::Fmt("%.3f s", wall) + " / " +
                 bench::Fmt("%.3f s", bench::kIdealRunSeconds) + ", exit " + std::to_string(code) +
                 ")",
             "<= 1.02");
  return code == 0 ? 0 : 1;
}
