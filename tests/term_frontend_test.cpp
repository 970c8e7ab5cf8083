// The terminal front end in this process on a pseudo-terminal: when a change goes out,
// what a keyboard flush drops, and where the shell's line comes back at the end.
#include "term/term_frontend.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/crt.h"
#include "console/run.h"
#include "pty_output.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;

// A pseudo-terminal whose output is read and kept as a terminal would take it.
class Pty {
 public:
  explicit Pty(int rows = 25) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = static_cast<unsigned short>(rows);
    ok = openpty(&master, &slave, nullptr, nullptr, &ws) == 0;
    if (ok) output_.Start(master);
  }
  ~Pty() {
    output_.Stop();
    if (ok) {
      close(master);
      close(slave);
    }
  }
  // Once the program has ended: all it wrote.
  std::string Output() { return output_.Rest(master); }

  bool ok = false;
  int master = -1, slave = -1;

 private:
  tvxtest::PtyOutput output_;
};

// Runs body on a front end of 24-bit colour on a pseudo-terminal of its own; the frames
// it wrote.
std::vector<term::FrameRecord> Recorded(const std::function<void(term::TerminalFrontEnd&)>& body) {
  std::vector<term::FrameRecord> records;
  Pty pty;
  if (!pty.ok) {
    ADD_FAILURE() << "no pseudo-terminal";
    return records;
  }
  term::TerminalFrontEnd fe(pty.slave, pty.slave, term::ColourDepth::kTrue);
  fe.records = &records;
  std::string error;
  if (!fe.Open(error)) {
    ADD_FAILURE() << error;
    return records;
  }
  console::Run(fe, [&] { body(fe); });
  return records;
}

}  // namespace

TEST(TerminalFrontEnd, AChangeAfterAQuietFrameGoesOutAtOnceFurtherOnesAtTheNextFrame) {
  std::int64_t frame_a = -1;
  bool late = false;  // the run was held up past the next frame before 'c' was written
  auto scenario = [&](term::TerminalFrontEnd& fe) {
    // A millisecond into a frame after quiet ones.
    std::int64_t k = vga::FrameIndex(fe.machine, fe.Now()) + 3;
    fe.WaitUntil(vga::FrameStart(fe.machine, k) + kMs);
    frame_a = vga::FrameIndex(fe.machine, fe.Now());
    GotoXY(1, 1);
    Write(std::uint8_t{'a'});
    fe.WaitUntil(fe.Now() + kMs);
    Write(std::uint8_t{'b'});
    fe.WaitUntil(fe.Now() + kMs);
    Write(std::uint8_t{'c'});
    late = fe.Now() >= vga::FrameStart(fe.machine, frame_a + 1);
    fe.WaitUntil(vga::FrameStart(fe.machine, frame_a + 3));
    // A change every millisecond for a while: never more than one write a frame.
    for (int n = 0; n < 60; ++n) {
      Write(std::uint8_t{'d'});
      fe.WaitUntil(fe.Now() + kMs);
    }
  };
  // The real clock: a run held up for a frame on a loaded machine (before 'c' was written,
  // or in the sleep to the next frame's start) proves nothing about the pacer, so it is run
  // again; a fault of the pacer's shows in every run.
  std::vector<term::FrameRecord> records;
  std::size_t a = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    records = Recorded(scenario);
    a = 0;
    while (a < records.size() && records[a].frame < frame_a) ++a;
    if (!late && a + 1 < records.size() && records[a + 1].frame == frame_a + 1) break;
  }
  ASSERT_LT(a + 1, records.size());
  EXPECT_EQ(records[a].frame, frame_a) << "the first change in its own frame";
  EXPECT_EQ(records[a].cells, 1u);
  EXPECT_EQ(records[a + 1].frame, frame_a + 1) << "the next ones at the next frame's start";
  EXPECT_EQ(records[a + 1].cells, 2u);
  // The end of the run sends the last picture at once, whatever the frame.
  records.pop_back();
  std::int64_t last = -1;
  for (const auto& r : records) {
    if (r.bytes == 0) continue;  // nothing written
    EXPECT_LT(last, r.frame) << "two writes in one frame";
    last = r.frame;
  }
}

// A blink turn, written at its frame's start, leaves the frame quiet: a change made right
// after it goes out at once, in the same frame.
TEST(TerminalFrontEnd, AChangeRightAfterABlinkTurnGoesOutAtOnce) {
  std::int64_t turn = -1;
  const std::vector<term::FrameRecord> records = Recorded([&](term::TerminalFrontEnd& fe) {
    GotoXY(1, 1);
    TextAttr = 0x87;  // light grey, blinking
    Write(std::uint8_t{'b'});
    TextAttr = 0x07;
    turn = vga::NextBlinkTurn(vga::FrameIndex(fe.machine, fe.Now()) + 2, vga::kBlinkFrames);
    fe.WaitUntil(vga::FrameStart(fe.machine, turn) + kMs);
    Write(std::uint8_t{'a'});
    fe.WaitUntil(vga::FrameStart(fe.machine, turn + 2));
  });
  std::vector<std::size_t> cells;  // of the writes in the frame of the turn
  for (const auto& r : records)
    if (r.frame == turn && r.bytes > 0) cells.push_back(r.cells);
  EXPECT_EQ(cells, (std::vector<std::size_t>{1, 1})) << "the blinking cell, then the letter";
}

TEST(TerminalFrontEnd, AFlushDropsAnEscapeStillWaitingOutItsSilence) {
  Pty pty;
  ASSERT_TRUE(pty.ok);
  term::TerminalFrontEnd fe(pty.slave, pty.slave, term::ColourDepth::kTrue);
  std::string error;
  ASSERT_TRUE(fe.Open(error)) << error;
  ASSERT_EQ(write(pty.master, "\x1b", 1), 1);
  bool pressed = true;
  console::Run(fe, [&] {
    Registers regs{};
    regs.x.ax = 0x0C00;
    MsDos(regs);
    Delay(60);
    pressed = KeyPressed();
  });
  EXPECT_FALSE(pressed);
}

TEST(TerminalFrontEnd, AtTheEndOfA25RowTerminalTheShellLineTakesTheRowAfterTheCursor) {
  struct Case {
    const char* what;
    int rows;
    bool text_below;  // something on the last row
    const char* tail;
  } cases[] = {
      {"the picture blank below the cursor's row", 25, false, "\x1b[25;1H\x1b[?25h"},
      {"text on the last row: a new line scrolls", 25, true, "\x1b[25;1H\r\n\x1b[?25h"},
      {"a taller terminal: below the picture", 30, true, "\x1b[28;1H\x1b[?25h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty(c.rows);
    ASSERT_TRUE(pty.ok);
    {
      term::TerminalFrontEnd fe(pty.slave, pty.slave, term::ColourDepth::kTrue);
      std::string error;
      ASSERT_TRUE(fe.Open(error)) << error;
      console::Run(fe, [&] {
        GotoXY(10, 3);
        Write(std::uint8_t{'v'});
        if (c.text_below) {
          GotoXY(10, 25);
          Write(std::uint8_t{'w'});
        }
        GotoXY(1, 24);
        Delay(20);
      });
    }
    std::string out = pty.Output();
    ASSERT_GE(out.size(), std::string(c.tail).size());
    EXPECT_EQ(out.substr(out.size() - std::string(c.tail).size()), c.tail);
  }
}
