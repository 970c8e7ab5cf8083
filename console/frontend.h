// What plugs in under the console: a clock, a way to wait on it, and whatever shows
// the machine to somebody and feeds it keys (a terminal, a window, or a test script).
#pragma once
#include <cstdint>
#include <string>

#include "console/keyboard.h"
#include "console/vga.h"

namespace console {

// The bell as the PC's speaker sounds it: a square wave of the timer's 1193182 Hz over
// 1331, for 150 ms.
constexpr double kBellHz = 1193182.0 / 1331;
constexpr int kBellMs = 150;

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Nanoseconds on this front end's clock (monotonic; virtual in tests).
  virtual std::int64_t Now() = 0;
  // Sleep until the absolute time t while keeping the machine served: keys that
  // arrive go into the keyboard buffer (Ctrl-Break into break_pending), changed
  // frames are shown at frame starts. Never returns before t, not even for a break,
  // unless the display itself has gone (a closed window), when the run only has to end.
  virtual void WaitUntil(std::int64_t t) = 0;
  // Block until a key waits in the buffer or a break is pending.
  virtual void WaitForKey() = 0;
  // Take in keys that have arrived, without waiting. looking is true when the program
  // polls for a key (KeyPressed), false when it only empties the buffer: then whatever
  // has arrived but does not make a key yet goes too, and what a paste still holds.
  virtual void PollKeys(bool looking) = 0;
  // Byte 7 written to the screen: where the front end can, the tone below.
  virtual void Bell() {}
  // The run is over: give the screen back before the report is written.
  virtual void Finish(int exit_code) { (void)exit_code; }
  // Text written after the terminal is restored ("Runtime error ...", "^C").
  virtual void Report(const std::string& text) = 0;

  vga::Machine machine;
  // Keys on their way into machine.keys.
  KeyIntake intake;
  // The effects complete at once and what moves while the program waits comes to rest
  // (console/calm.h); may change during a run.
  bool reduced_motion = false;
};

}  // namespace console
