// The front end that shows the machine in a terminal and feeds it the terminal's keys.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/serve.h"
#include "term/charset.h"
#include "term/colour.h"
#include "term/key_decoder.h"
#include "term/picture.h"
#include "term/screen_writer.h"
#include "term/telnet.h"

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

class TerminalFrontEnd : public console::ServedFrontEnd {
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
  void Bell() override;
  void Finish(int exit_code) override;
  void Report(const std::string& text) override;

  ColourDepth depth() const { return writer_.depth(); }

  // The exit codes of a run that ends because the caller hung up (where SIGHUP does not
  // end it first) or because the caller's time ran out.
  static constexpr int kHangUpCode = 129;
  static constexpr int kTimeUpCode = 124;

  // A board's door: keys and 16 colours as board terminals have them, Ctrl-Z a key, and
  // the run ends at time_up (on the clock of Now(); -1 for no end). With telnet the
  // connection is a telnet socket: the byte 255 doubled going out, telnet commands taken
  // out coming in.
  void SetDoor(bool telnet, std::int64_t time_up) {
    door_ = true;
    telnet_ = telnet;
    time_up_ = time_up;
    decoder_.SetBoardKeys(true);
    writer_.SetCursorColour(false);
    if (writer_.depth() == ColourDepth::k16 || writer_.depth() == ColourDepth::kPalette)
      writer_.SetBoardColours(true);
  }

  // When set, every presented frame is recorded here.
  std::vector<FrameRecord>* records = nullptr;

 private:
  void TakeInput(bool poll) override;
  void Sleep(std::int64_t wake) override;
  void Present(std::int64_t frame) override;
  std::int64_t Deadline() override;
  void FlushInput() override;
  void ReadInput();
  // The data of bytes read from the connection, appended to data.
  void Take(const std::uint8_t* bytes, std::size_t n, std::string& data);
  [[noreturn]] void HangUp();
  // Ends the run once the caller's time is up.
  void CheckTime(std::int64_t now);
  void TakeEvents();
  void HandleResize();
  void UpdateRestoreText();
  // The terminal's answers to the start-up question, as far as they come before the
  // deadline; the keys typed meanwhile are kept.
  QueryReplies AskTerminal(bool colours, bool direct);
  void WriteOut(const std::string& s);

  int in_fd_, out_fd_;
  bool in_tty_ = true;
  bool open_ = false;
  bool door_ = false, telnet_ = false;
  std::int64_t time_up_ = -1;
  TelnetInput telnet_in_;
  bool input_gone_ = false;
  ScreenWriter writer_;
  KeyDecoder decoder_;
  std::vector<KeyEvent> events_;
  Picture picture_;
  std::string out_;

  bool shape_in_restore_ = false;
  int row_in_restore_ = -1;
  std::uint32_t last_colours_[16] = {};
  bool ask_ = false;
  bool colour_in_restore_ = false;
  std::array<std::string, 16> answered_;  // the slots' colours as the terminal gave them
  std::string answered_cursor_;           // the cursor's colour as the terminal gave it
};

}  // namespace term
