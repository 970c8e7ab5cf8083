// Time and sleep for the window: the real clock and the user's events, or in tests and
// benchmarks a script of events on a virtual or the real clock.
#pragma once
#include <cstdint>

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
  // polls.
  virtual void Starved(bool blocking) { (void)blocking; }
};

// The machine's monotonic clock; sleeps in SDL's event wait, so waiting costs no CPU.
class RealDriver : public Driver {
 public:
  std::int64_t Now() override;
  void Wait(std::int64_t until) override;
};

std::int64_t MonotonicNs();

}  // namespace window
