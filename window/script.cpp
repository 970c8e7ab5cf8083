/*
 * Plays a script of SDL events to the program, on a virtual clock or the real one. Timed events
 * are pushed into SDL's queue once their moment has come, on-demand ones when the program looks
 * for a key and finds none. Waiting moves the time, by a jump or a real sleep. A run that can get
 * no further, or goes on too long, ends with a ScriptRanOut exception.
 */
#include "window/script.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "console/headless.h"

namespace window {

namespace {
std::string Ms(std::int64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(ns) / 1e6);
  return buf;
}
}  // namespace

ScriptDriver::ScriptDriver(bool virtual_time)
    : virtual_(virtual_time), start_(virtual_time ? 0 : MonotonicNs()) {}

void ScriptDriver::At(double ms, const SDL_Event& e) {
  const std::int64_t at = start_ + static_cast<std::int64_t>(ms * 1e6);
  // Events for the same moment keep the order they were added in, and the list stays sorted, so
  // PushDue need only look at the front.
  auto pos = std::upper_bound(timed_.begin(), timed_.end(), at,
                              [](std::int64_t t, const Timed& x) { return t < x.at; });
  timed_.insert(pos, Timed{at, e});
}

void ScriptDriver::OnDemand(const SDL_Event& e) { demand_.push_back(e); }

std::int64_t ScriptDriver::Now() { return virtual_ ? now_ : MonotonicNs(); }

void ScriptDriver::PushDue(std::int64_t now) {
  while (!timed_.empty() && timed_.front().at <= now) {
    // SDL copies the event, so it can be removed at once.
    SDL_PushEvent(&timed_.front().event);
    timed_.pop_front();
    starved_since_ = -1;
  }
}

void ScriptDriver::Wait(std::int64_t until) {
  PushDue(Now());
  // On the virtual clock the display's own events (exposes, new sizes) come before any
  // jump in time; on the real one the real driver's wait sees them.
  if (virtual_) SDL_PumpEvents();
  // Events already waiting end the wait without moving the clock.
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
  std::int64_t to = until;
  // The next timed event cuts the wait short: with a deadline of 20 ms and an event at 5 ms, the
  // clock stops at 5 ms.
  if (!timed_.empty() && (to < 0 || timed_.front().at < to)) to = timed_.front().at;
  if (to < 0)
    throw console::ScriptRanOut("the program waits for a key at " + Ms(Now() - start_) +
                                " but the script has no keys left");
  // Tested on the target, before any sleep or jump to it.
  if (to - start_ > time_limit_ns)
    throw console::ScriptRanOut("the run is still going after " + Ms(time_limit_ns));
  if (virtual_)
    now_ = std::max(now_, to);
  else
    real_.Wait(to);
  PushDue(Now());
}

void ScriptDriver::WatchDisplay(int fd, std::function<bool()> held) {
  real_.WatchDisplay(fd, std::move(held));
}

bool ScriptDriver::Starved(bool blocking) {
  // On-demand events go first, even while timed ones are still to come.
  if (!demand_.empty()) {
    SDL_PushEvent(&demand_.front());
    demand_.pop_front();
    starved_since_ = -1;
    return true;
  }
  if (!timed_.empty()) return false;
  const std::int64_t now = Now();
  if (blocking)
    throw console::ScriptRanOut("the program waits for a key at " + Ms(now - start_) +
                                " but the script has no keys left");
  // The first empty poll only notes the time; any event pushed later sets it back to -1.
  if (starved_since_ < 0) {
    starved_since_ = now;
  } else if (now - starved_since_ > idle_limit_ns) {
    throw console::ScriptRanOut("the program has polled for keys since " +
                                Ms(starved_since_ - start_) + " but the script has no keys left");
  }
  return false;
}

SDL_Event KeyDownEvent(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event TextEvent(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // The event was zeroed, so the last byte stays a terminator; longer text is cut.
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  return e;
}

SDL_Event QuitEvent() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  return e;
}

}  // namespace window
