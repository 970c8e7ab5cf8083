// When a front end that presents only the frames that change presents one: the first
// change of the program's after a quiet frame at once, what follows in the same frame at
// the next frame's start, so at most one such picture a frame; a blink turn shows at its
// frame's start and leaves the frame quiet.
#pragma once
#include <cstdint>

#include "console/blink.h"
#include "console/vga.h"

namespace console {

class FramePacer {
 public:
  struct Look {
    std::int64_t frame = -1;
    bool start = false;  // the first look at this frame
    bool show = false;   // its picture goes out now
  };

  // Pictures go out only at frame starts (a run on a virtual clock, which is to show
  // the frames a headless run shows).
  bool starts_only = false;

  // A look at the machine at now. redraw: the front end wants its picture again,
  // whatever the machine did. Before the first frame nothing is looked at.
  Look At(const vga::Machine& m, std::int64_t now, bool redraw = false) {
    Look l;
    if (now < m.origin_ns) return l;
    l.frame = vga::FrameIndex(m, now);
    l.start = l.frame > checked_;
    if (l.start) checked_ = l.frame;
    l.show = (l.start || (!starts_only && used_ < l.frame)) && Changed(m, l.frame, redraw);
    return l;
  }

  // Frame's picture differs from the one last shown.
  bool Changed(const vga::Machine& m, std::int64_t frame, bool redraw = false) const {
    return redraw || !shown_ || m.generation != generation_ || blink_.Turned(frame);
  }

  // The picture of frame, of the machine as it is now, is going out; cursor and cells:
  // whether its cursor and its cells blink, where the front end has its own idea of that.
  void Shown(const vga::Machine& m, std::int64_t frame) {
    Shown(m, frame, CursorShown(m), AnyBlinkingCell(m));
  }
  void Shown(const vga::Machine& m, std::int64_t frame, bool cursor, bool cells) {
    carries_change_ = !shown_ || m.generation != generation_;
    shown_ = true;
    generation_ = m.generation;
    shown_frame_ = frame;
    blink_.Shown(cursor, cells, frame);
  }
  // The picture just shown had something new in it: a change of the program's in it
  // uses up its frame. One that drew nothing leaves the frame quiet.
  void Drew() {
    if (carries_change_) used_ = shown_frame_;
  }

  // When to look next: the next frame's start while a change waits (or while the front
  // end has one of its own, or looks at every frame), else the next blink turn's; -1 none.
  std::int64_t NextLook(const vga::Machine& m, bool pending = false) const {
    const std::int64_t next =
        Changed(m, checked_, pending) ? checked_ + 1 : blink_.NextTurn(checked_);
    return next < 0 ? -1 : vga::FrameStart(m, next);
  }

  // The last frame looked at, -1 before the first.
  std::int64_t checked_frame() const { return checked_; }

 private:
  std::int64_t checked_ = -1;  // last frame whose start was looked at
  std::int64_t used_ = -1;     // last frame that showed a change of the program's
  std::int64_t shown_frame_ = -1;
  bool shown_ = false;
  bool carries_change_ = false;   // the last picture shown had a change of the program's
  std::uint64_t generation_ = 0;  // the machine's, as last shown
  BlinkState blink_;
};

}  // namespace console
