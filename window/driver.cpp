#include "window/driver.h"

#include <SDL.h>
#include <errno.h>
#include <time.h>

namespace window {

std::int64_t MonotonicNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t RealDriver::Now() { return MonotonicNs(); }

void RealDriver::Wait(std::int64_t until) {
  if (until < 0) {
    SDL_WaitEvent(nullptr);
    return;
  }
  const std::int64_t left = until - MonotonicNs();
  if (left <= 0) return;
  // SDL waits in whole milliseconds; the rest of a millisecond is slept without
  // watching for events, so a deadline is met to the microsecond, not to the next ms.
  if (left >= 1'000'000) {
    SDL_WaitEventTimeout(nullptr, static_cast<int>(left / 1'000'000));
    return;
  }
  timespec ts;
  ts.tv_sec = static_cast<time_t>(until / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(until % 1'000'000'000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace window
