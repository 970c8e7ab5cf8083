// The front end that shows the machine in a terminal and feeds it the terminal's keys.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/break_guard.h"
#include "console/serve.h"
#include "term/callers.h"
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

  // A caller at the far end of a connection (a board's door, the telnet service).
  struct Caller {
    // The connection is a telnet socket: the byte 255 doubled going out, telnet commands
    // taken out coming in, the caller's size and terminal type asked for. server: its
    // options are the program's to settle, not a board's.
    bool telnet = false, server = false;
    Keys keys = Keys::kAuto;
    // The caller's time ends at time_up, on the clock of Now() (-1 for no end); on_board:
    // it is the board's time.
    std::int64_t time_up = -1;
    bool on_board = true;
  };
  // Colours as board terminals take them, no question asked of the terminal, Ctrl-Z a
  // key, a first Ctrl-C in a form a warning, the time's warnings and end.
  void SetCaller(const Caller& caller);
  // What DEL is from the terminal.
  void SetKeys(Keys keys);

  // The clock the run goes by, for tests: now() in place of the monotonic clock, and moved
  // a descriptor that becomes readable when it has moved on. The machine is powered on
  // anew at its time.
  void SetClock(std::function<std::int64_t()> now, int moved);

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
  // A caller's time at now: the end of the run once it is up, its warnings.
  void Tick(std::int64_t now);
  // What the telnet client told and asked for with the bytes taken last.
  void TelnetEvents();
  void TakeEvents();
  void HandleResize();
  void UpdateRestoreText();
  // The terminal's answers to the start-up question, as far as they come before the
  // deadline; the keys typed meanwhile are kept.
  QueryReplies AskTerminal(bool colours, bool direct);
  void WriteOut(const std::string& s);
  // s as it is, telnet commands too.
  void WriteRaw(const std::string& s);

  int in_fd_, out_fd_;
  bool in_tty_ = true;
  bool open_ = false;
  bool door_ = false;  // a caller's connection, a door's or the telnet service's
  bool telnet_ = false, server_ = false;
  Keys keys_ = Keys::kPc;
  CallerNotices notices_;
  console::BreakGuard guard_;
  TelnetInput telnet_in_;
  std::function<std::int64_t()> clock_;
  int clock_fd_ = -1;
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
