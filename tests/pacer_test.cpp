// When a front end presents the machine's frames, on a virtual clock: the moments its
// pictures go out and the moment it next wants to look.
#include "console/pacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t F(std::int64_t k) { return k * vga::kFrameNs; }  // frame k's start

enum class Act {
  kWrite,       // the program writes a letter
  kSameLetter,  // the program writes what is there already: nothing new to draw
  kCursorOn,    // the program shows the (blinking) cursor
  kBlinkCell,   // the program writes a blinking letter
  kRedraw,      // the front end wants its picture again (a window exposed, say)
};

struct Step {
  std::int64_t at;
  Act act;
};

// A front end on a virtual clock: it looks at the machine after every step of the
// program's and whenever the pacer asks to look.
class Sim {
 public:
  Sim(bool starts_only, bool every_frame) : every_frame_(every_frame) {
    vga::Reset(m_, 0);
    m_.crtc[0x0A] |= 0x20;  // no cursor: nothing blinks until a step says so
    pacer_.starts_only = starts_only;
    Look(0);
  }

  void Do(const Step& s) {
    RunTo(s.at);
    switch (s.act) {
      case Act::kWrite:
        m_.mem[0] = static_cast<std::uint8_t>(m_.mem[0] + 1);
        visible_ = true;
        break;
      case Act::kSameLetter:
        break;
      case Act::kCursorOn:
        m_.crtc[0x0A] &= 0x1F;
        visible_ = true;
        break;
      case Act::kBlinkCell:
        m_.mem[1] |= 0x80;
        visible_ = true;
        break;
      case Act::kRedraw:
        redraw_ = true;
        Look(s.at);
        return;
    }
    ++m_.generation;
    program_ = true;
    Look(s.at);
  }

  // Every look the pacer asks for up to t.
  void RunTo(std::int64_t t) {
    for (std::int64_t w = NextLook(); w >= 0 && w <= t; w = NextLook()) Look(w);
  }

  std::int64_t NextLook() const { return pacer_.NextLook(m_, redraw_ || every_frame_); }
  const std::vector<std::int64_t>& shown() const { return shown_; }

 private:
  void Look(std::int64_t t) {
    const console::FramePacer::Look look = pacer_.At(m_, t, redraw_);
    if (!look.show) return;
    pacer_.Shown(m_, look.frame);
    // A blink turn or a redraw always draws; a change of the program's only when it is
    // one that can be seen.
    if (visible_ || redraw_ || !program_) pacer_.Drew();
    visible_ = program_ = redraw_ = false;
    shown_.push_back(t);
  }

  vga::Machine m_;
  console::FramePacer pacer_;
  bool every_frame_;
  bool visible_ = false, program_ = false, redraw_ = false;
  std::vector<std::int64_t> shown_;
};

}  // namespace

// Frame 7 runs from 99.9 to 114.1 ms, frame 8 to 128.4 ms, frame 9 to 142.7 ms; the
// cursor turns every 8 frames, blinking cells every 16.
TEST(FramePacer, FirstChangeAfterAQuietFrameAtOnceAtMostOneAFrame) {
  struct Case {
    const char* what;
    bool starts_only, every_frame;
    std::vector<Step> steps;
    std::int64_t wake_after_steps;  // the next look wanted right after the last step
    std::int64_t end;
    std::vector<std::int64_t> shown;  // after the first picture, at 0
    std::int64_t wake_at_end;
  };
  // clang-format off
  const Case cases[] = {
      {"a change after a quiet stretch goes at once, and then nothing is wanted",
       false, false, {{100 * kMs, Act::kWrite}}, -1,
       200 * kMs, {100 * kMs}, -1},
      {"a second change in the same frame waits for the next frame start",
       false, false, {{100 * kMs, Act::kWrite}, {103 * kMs, Act::kWrite}}, F(8),
       200 * kMs, {100 * kMs, F(8)}, -1},
      {"changes in frames of their own each go at once",
       false, false, {{100 * kMs, Act::kWrite}, {120 * kMs, Act::kWrite}}, -1,
       200 * kMs, {100 * kMs, 120 * kMs}, -1},
      {"a change right after a frame start's picture of changes waits a frame",
       false, false,
       {{100 * kMs, Act::kWrite}, {103 * kMs, Act::kWrite}, {115 * kMs, Act::kWrite}}, F(9),
       200 * kMs, {100 * kMs, F(8), F(9)}, -1},
      {"a cursor turn shows at its frame start and leaves the frame quiet",
       false, false, {{100 * kMs, Act::kCursorOn}, {115 * kMs, Act::kWrite}}, F(16),
       120 * kMs, {100 * kMs, F(8), 115 * kMs}, F(16)},
      {"blinking cells turn every 16 frames",
       false, false, {{100 * kMs, Act::kBlinkCell}}, F(16),
       F(32) + kMs, {100 * kMs, F(16), F(32)}, F(48)},
      {"a change with nothing to draw leaves the frame quiet",
       false, false, {{100 * kMs, Act::kSameLetter}, {103 * kMs, Act::kWrite}}, -1,
       200 * kMs, {100 * kMs, 103 * kMs}, -1},
      {"a redraw of the front end's own leaves the frame quiet",
       false, false, {{100 * kMs, Act::kRedraw}, {103 * kMs, Act::kWrite}}, -1,
       200 * kMs, {100 * kMs, 103 * kMs}, -1},
      {"looking at every frame start changes nothing of when changes go",
       false, true, {{100 * kMs, Act::kWrite}, {103 * kMs, Act::kWrite}}, F(8),
       F(9), {100 * kMs, F(8)}, F(10)},
      {"only at frame starts, a change goes at the next one",
       true, true, {{100 * kMs, Act::kWrite}, {120 * kMs, Act::kWrite}}, F(9),
       F(10), {F(8), F(9)}, F(11)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sim sim(c.starts_only, c.every_frame);
    for (const Step& s : c.steps) sim.Do(s);
    EXPECT_EQ(sim.NextLook(), c.wake_after_steps);
    sim.RunTo(c.end);
    ASSERT_FALSE(sim.shown().empty());
    EXPECT_EQ(sim.shown().front(), 0);
    EXPECT_EQ(std::vector<std::int64_t>(sim.shown().begin() + 1, sim.shown().end()), c.shown);
    EXPECT_EQ(sim.NextLook(), c.wake_at_end);
  }
}
