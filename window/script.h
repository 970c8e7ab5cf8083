// Driving the window without a user, for tests and benchmarks: events handed over as
// if typed, on a virtual clock (a run takes as long as its drawing) or the real one.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <deque>

#include "window/driver.h"

namespace window {

class ScriptDriver : public Driver {
 public:
  // With virtual time the clock stands still while the program works and jumps to each
  // deadline; otherwise it is the real clock and waits really sleep.
  explicit ScriptDriver(bool virtual_time);

  // An event that arrives ms after the driver was made, whatever the program is doing.
  void At(double ms, const SDL_Event& e);
  // An event handed over when the program looks for a key and finds none.
  void OnDemand(const SDL_Event& e);

  std::int64_t Now() override;
  // These throw console::ScriptRanOut when the program waits for a key the script will
  // never give, polls for keys longer than idle_limit_ns after the script ran dry, or
  // runs past time_limit_ns.
  void Wait(std::int64_t until) override;
  bool Starved(bool blocking) override;
  void WatchDisplay(int fd, std::function<bool()> held) override;

  std::size_t EventsLeft() const { return timed_.size() + demand_.size(); }
  // The moment the script's times count from.
  std::int64_t start() const { return start_; }
  std::int64_t idle_limit_ns = 60'000'000'000;
  std::int64_t time_limit_ns = 600'000'000'000;

 private:
  struct Timed {
    std::int64_t at;
    SDL_Event event;
  };
  void PushDue(std::int64_t now);

  bool virtual_;
  std::int64_t start_;
  std::int64_t now_ = 0;
  RealDriver real_;
  std::deque<Timed> timed_;  // in time order
  std::deque<SDL_Event> demand_;
  std::int64_t starved_since_ = -1;
};

// What SDL delivers for a key press: its key-down event, and its text for keys that type.
SDL_Event KeyDownEvent(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod = KMOD_NONE);
SDL_Event TextEvent(const char* utf8);
SDL_Event QuitEvent();

}  // namespace window
