// The front end for tests: a virtual clock and scripted keys, so a whole run takes
// milliseconds and a script that runs out of keys fails instead of hanging.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/frontend.h"

namespace console {

class ScriptRanOut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Headless : public FrontEnd {
 public:
  // Key bytes handed over one at a time whenever the program looks for a key with an
  // empty buffer. An extended key is its two bytes, 0 and its code; byte 3 is Ctrl-Break.
  explicit Headless(std::string keys = {});

  // More keys of the same kind, after those already given.
  void Type(const std::string& keys);
  // Keys typed at a moment of the run (ms from power-on), whatever the program is doing
  // then: they land in the type-ahead buffer as far as it has room.
  void TypeAt(double ms, const std::string& keys);
  // Keys pasted at a moment of the run: kept whole, they go into the buffer as the
  // program takes keys.
  void PasteAt(double ms, const std::string& keys);

  // Called at every frame start the run sleeps through, with the machine as shown.
  std::function<void(const vga::Machine&, std::int64_t frame)> on_frame;
  // Called at the start of every timed wait, before the clock moves on.
  std::function<void(const vga::Machine&)> on_wait;
  // Called whenever the program waits for a key or looks for one, before it gets one.
  std::function<void(const vga::Machine&)> on_look;
  // A run polling for keys this long after the script ran dry fails.
  std::int64_t idle_limit_ns = 60'000'000'000;
  // No run of the program takes this long, even in virtual time.
  std::int64_t time_limit_ns = 7'200'000'000'000;

  std::int64_t Now() override { return now_; }
  void WaitUntil(std::int64_t t) override;
  void WaitForKey() override;
  void PollKeys(bool looking) override;
  void Bell() override { ++bells; }
  void Finish(int exit_code) override;
  void Report(const std::string& text) override { report += text; }

  double NowMs() const { return static_cast<double>(now_) / 1e6; }
  std::size_t KeysLeft() const { return demand_.size() + timed_.size(); }

  std::string report;
  int bells = 0;
  int exit_code = -1;

 private:
  struct Timed {
    std::int64_t at;
    vga::Key key;
    bool pasted;
  };
  static std::vector<vga::Key> Parse(const std::string& keys);
  void Deliver(const vga::Key& k, bool pasted = false);
  void Script(double ms, const std::string& keys, bool pasted);
  void AdvanceTo(std::int64_t t);
  void DeliverTimedUpTo(std::int64_t t);

  std::int64_t now_ = 0;
  std::deque<vga::Key> demand_;
  std::deque<Timed> timed_;  // in time order
  std::int64_t starved_since_ = -1;
};

}  // namespace console
