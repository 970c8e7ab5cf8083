// The front end that shows the machine in a terminal and feeds it the terminal's keys.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/frontend.h"
#include "console/pacer.h"
#include "term/charset.h"
#include "term/colour.h"
#include "term/key_decoder.h"
#include "term/picture.h"
#include "term/screen_writer.h"

namespace term {

// One presented frame, for the benchmarks.
struct FrameRecord {
  std::int64_t frame = 0;
  std::size_t bytes = 0;          // what went to the terminal
  std::size_t cells = 0;          // cells whose emitted form changed
  std::size_t glyph_bytes = 0;    // the glyph bytes of those cells alone
  std::size_t repaint_bytes = 0;  // of bytes, for cells sent again only for a slot's change
  std::int64_t cpu_ns = 0;        // building the picture, comparing, writing
  bool palette_changed = false;   // the sixteen colours differ from the last frame
};

class TerminalFrontEnd : public console::FrontEnd {
 public:
  // With ask, depth is a guess that the terminal's answers at Open may better: 24-bit
  // where it keeps a direct colour, the palette mode where a 16-colour terminal answers
  // for its slots. A forced palette mode asks for the slots too, and falls back to 16
  // colours (saying so on stderr) where no answer comes.
  TerminalFrontEnd(int in_fd, int out_fd, ColourDepth depth, bool ask = false,
                   Charset charset = Charset::kUtf8);
  ~TerminalFrontEnd() override;

  // Raw mode, signal handlers, size. On failure the terminal is left as it was.
  bool Open(std::string& error);

  std::int64_t Now() override;
  void WaitUntil(std::int64_t t) override;
  void WaitForKey() override;
  void PollKeys(bool looking) override;
  void Bell() override;
  void Finish(int exit_code) override;
  void Report(const std::string& text) override;

  ColourDepth depth() const { return writer_.depth(); }

  // When set, every presented frame is recorded here.
  std::vector<FrameRecord>* records = nullptr;

 private:
  // Sleeps until t (or, with for_key, until a key or a break), serving input and frames.
  void Serve(std::int64_t t, bool for_key);
  // Shows the frame of now if it is due.
  void CheckFrame(std::int64_t now);
  void Present(std::int64_t frame);
  void ReadInput();
  void TakeEvents();
  void HandleResize();
  void UpdateRestoreText();
  // The terminal's answers to the start-up question, as far as they come before the
  // deadline; the keys typed meanwhile are kept.
  QueryReplies AskTerminal(bool colours, bool direct);
  void WriteOut(const std::string& s);

  int in_fd_, out_fd_;
  bool open_ = false;
  bool input_gone_ = false;
  ScreenWriter writer_;
  KeyDecoder decoder_;
  std::vector<KeyEvent> events_;
  Picture picture_;
  std::string out_;

  console::FramePacer pacer_;
  bool redraw_ = true;
  bool shape_in_restore_ = false;
  int row_in_restore_ = -1;
  std::uint32_t last_colours_[16] = {};
  bool ask_ = false;
  bool colour_in_restore_ = false;
  std::array<std::string, 16> answered_;  // the slots' colours as the terminal gave them
};

}  // namespace term
