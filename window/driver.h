// Time and sleep for the window: the real clock and the user's events, or in tests and
// benchmarks a script of events on a virtual or the real clock.
#pragma once
#include <cstdint>
#include <functional>

namespace window {

class Driver {
 public:
  virtual ~Driver() = default;
  // Nanoseconds, monotonic.
  virtual std::int64_t Now() = 0;
  // Sleeps until SDL holds an event or the absolute time until has come; until < 0
  // waits for an event however long it takes.
  virtual void Wait(std::int64_t until) = 0;
  // The program looks for a key and SDL holds none: it waits for one (blocking) or only
  // polls. True when that handed SDL an event.
  virtual bool Starved(bool blocking) {
    (void)blocking;
    return false;
  }
  // The display's connection, for waits to sleep on; held tells whether events have
  // been read from it already and wait to be taken.
  virtual void WatchDisplay(int fd, std::function<bool()> held) {
    (void)fd;
    (void)held;
  }
};

// The machine's monotonic clock; waiting costs no CPU. With a display connection to
// watch, a wait is one sleep on it to the nanosecond; otherwise SDL's event wait.
class RealDriver : public Driver {
 public:
  std::int64_t Now() override;
  void Wait(std::int64_t until) override;
  void WatchDisplay(int fd, std::function<bool()> held) override;

 private:
  int fd_ = -1;
  std::function<bool()> held_;
};

std::int64_t MonotonicNs();

}  // namespace window
