#include "window/driver.h"

#include <SDL.h>
#include <errno.h>
#include <poll.h>
#include <time.h>

#include <utility>

namespace window {

std::int64_t MonotonicNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t RealDriver::Now() { return MonotonicNs(); }

void RealDriver::WatchDisplay(int fd, std::function<bool()> held) {
  fd_ = fd;
  held_ = std::move(held);
}

void RealDriver::Wait(std::int64_t until) {
  if (fd_ >= 0) {
    // Events SDL or the display library already hold would not wake a sleep on the
    // connection.
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || (held_ && held_())) return;
    pollfd p{fd_, POLLIN, 0};
    if (until < 0) {
      ::ppoll(&p, 1, nullptr, nullptr);
      return;
    }
    const std::int64_t left = until - MonotonicNs();
    if (left <= 0) return;
    const timespec ts{static_cast<time_t>(left / 1'000'000'000),
                      static_cast<long>(left % 1'000'000'000)};
    ::ppoll(&p, 1, &ts, nullptr);
    return;
  }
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
