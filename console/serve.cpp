/*
 * Runs waits and key polls as one cycle: input is taken in and passed to the machine, a due frame
 * is shown, and a wait then sleeps until the soonest of its own time, the pacer's next look and
 * the front end's deadline.
 */
#include "console/serve.h"

namespace console {

void ServedFrontEnd::Look(std::int64_t now) {
  if (Gone()) return;
  const FramePacer::Look look = pacer_.At(machine, now, redraw_);
  if (look.start) BeforeFrame(look.frame);
  if (look.show) Present(look.frame);
  if (look.start) AfterFrame(look.frame);
}

void ServedFrontEnd::Serve(std::int64_t t, bool for_key) {
  for (;;) {
    TakeInput(false);
    intake.Refill(machine);
    const std::int64_t now = Now();
    Look(now);
    if (Gone()) return;
    if (for_key) {
      if (KeyWaiting()) return;
      Starved(true);
      intake.Refill(machine);
      if (KeyWaiting()) return;
    } else if (now >= t) {
      return;
    }
    std::int64_t wake = for_key ? -1 : t;
    // A negative time means none: a wake of -1 gives way to 50, and 50 to 30 but not to 70.
    auto sooner = [&wake](std::int64_t w) {
      if (w >= 0 && (wake < 0 || w < wake)) wake = w;
    };
    sooner(pacer_.NextLook(machine, redraw_ || EveryFrame()));
    sooner(Deadline());
    Sleep(wake);
  }
}

void ServedFrontEnd::PollKeys(bool looking) {
  TakeInput(true);
  if (!looking) {
    FlushInput();
    intake.DropPaste();
  }
  intake.Refill(machine);
  if (looking && !KeyWaiting()) {
    Starved(false);
    intake.Refill(machine);
  }
  Look(Now());
}

}  // namespace console
