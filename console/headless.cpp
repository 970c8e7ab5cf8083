/*
 * Runs the console on a clock that moves only when the program waits, with keys from a script.
 * Keys wait in two queues, one handed out on demand and one ordered by time, and both pass through
 * Deliver into the shared key intake. Waits lead to AdvanceTo, which moves the clock and delivers
 * the timed keys that fall due on the way. A wait or a long spell of polling that no key can end
 * throws ScriptRanOut.
 */
#include "console/headless.h"

#include <algorithm>
#include <cstdio>

namespace console {

namespace {
constexpr std::uint8_t kCtrlC = 3;

std::string Ms(std::int64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(ns) / 1e6);
  return buf;
}
}  // namespace

Headless::Headless(std::string keys) {
  vga::Reset(machine, 0);
  Type(keys);
}

std::vector<vga::Key> Headless::Parse(const std::string& keys) {
  std::vector<vga::Key> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto b = static_cast<std::uint8_t>(keys[i]);
    // The bytes 0, 72, 65 give two keys, {0, 72} and {65, 0}.
    if (b == 0) {
      if (i + 1 == keys.size()) throw std::invalid_argument("extended key without its code byte");
      out.push_back({0, static_cast<std::uint8_t>(keys[++i])});
    } else {
      out.push_back({b, 0});
    }
  }
  return out;
}

void Headless::Type(const std::string& keys) {
  for (const auto& k : Parse(keys)) demand_.push_back(k);
}

void Headless::TypeAt(double ms, const std::string& keys) { Script(ms, keys, false); }

void Headless::PasteAt(double ms, const std::string& keys) { Script(ms, keys, true); }

void Headless::Script(double ms, const std::string& keys, bool pasted) {
  auto at = static_cast<std::int64_t>(ms * 1e6);
  for (const auto& k : Parse(keys)) {
    // upper_bound puts a key behind those of the same moment, so keys scripted for one time keep
    // their order.
    auto pos = std::upper_bound(timed_.begin(), timed_.end(), at,
                                [](std::int64_t t, const Timed& e) { return t < e.at; });
    timed_.insert(pos, Timed{at, k, pasted});
  }
}

void Headless::Deliver(const vga::Key& k, bool pasted) {
  // Any key delivered, timed or on demand, ends the idle spell that PollKeys measures.
  starved_since_ = -1;
  const Typed t{k, k.ch == kCtrlC && k.scan == 0};
  if (pasted)
    intake.Paste(machine, t);
  else
    intake.Type(machine, t);
}

void Headless::DeliverTimedUpTo(std::int64_t t) {
  while (!timed_.empty() && timed_.front().at <= t) {
    Deliver(timed_.front().key, timed_.front().pasted);
    timed_.pop_front();
  }
  // Needed even when no timed key is due: the program may have taken keys since, making room for
  // more of a paste.
  intake.Refill(machine);
}

void Headless::AdvanceTo(std::int64_t t) {
  if (t <= now_) return;
  if (t - machine.origin_ns > time_limit_ns)
    throw ScriptRanOut("the run is still going after " + Ms(time_limit_ns) + " of virtual time");
  // Keys due by a frame's start go in before its callback, which thus sees them in the machine; a
  // frame starting exactly at t counts.
  if (on_frame) {
    for (std::int64_t f = vga::NextFrameStart(machine, now_); f <= t;
         f = vga::NextFrameStart(machine, f)) {
      DeliverTimedUpTo(f);
      now_ = f;
      on_frame(machine, vga::FrameIndex(machine, f));
    }
  }
  DeliverTimedUpTo(t);
  now_ = t;
}

void Headless::WaitUntil(std::int64_t t) {
  if (on_wait) on_wait(machine);
  AdvanceTo(t);
}

void Headless::WaitForKey() {
  if (on_look) on_look(machine);
  DeliverTimedUpTo(now_);
  if (!machine.keys.empty() || machine.break_pending) return;
  if (!demand_.empty()) {
    Deliver(demand_.front());
    demand_.pop_front();
    return;
  }
  if (!timed_.empty()) {
    // Keys already due were delivered above, so this moment lies ahead and the clock does move.
    AdvanceTo(timed_.front().at);
    return;
  }
  throw ScriptRanOut("the program waits for a key at " + Ms(now_) +
                     " but the script has no keys left");
}

void Headless::PollKeys(bool looking) {
  if (looking && on_look) on_look(machine);
  DeliverTimedUpTo(now_);
  // Comes after the delivery, so that a paste falling due just now is dropped too; keys on demand
  // stay for later.
  if (!looking) intake.DropPaste();
  if (!looking || !machine.keys.empty() || machine.break_pending) return;
  if (!demand_.empty()) {
    Deliver(demand_.front());
    demand_.pop_front();
    return;
  }
  if (!timed_.empty()) return;
  // With the default limit, polls starved since 10 s still pass at 70 s and throw after it.
  if (starved_since_ < 0) {
    starved_since_ = now_;
  } else if (now_ - starved_since_ > idle_limit_ns) {
    throw ScriptRanOut("the program has polled for keys since " + Ms(starved_since_) +
                       " but the script has no keys left");
  }
}

void Headless::Finish(int code) { exit_code = code; }

}  // namespace console
