#include "term/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/run.h"
#include "term/telnet.h"
#include "term/term_frontend.h"
#include "term/tty.h"
#include "term/winsize.h"

namespace term {

namespace {

// The modes the run switches on: bracketed paste, no autowrap (the last cell of the
// last row must not scroll), no cursor until the machine shows one.
constexpr char kSetUp[] = "\x1b[?2004h\x1b[?7l\x1b[?25l";

std::int64_t Monotonic() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t ThreadCpu() {
  timespec ts;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(int in_fd, int out_fd, ColourDepth depth, bool ask,
                                   Charset charset)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      in_tty_(::isatty(in_fd) != 0),
      writer_(depth, charset),
      ask_(ask) {
  decoder_.SetCp437(charset == Charset::kCp437);
  vga::Reset(machine, Monotonic());
}

TerminalFrontEnd::~TerminalFrontEnd() {
  // Reached without Finish only when the run ended by an exception.
  if (open_) {
    LeaveRawMode();
    StopWatchingResize();
  }
}

bool TerminalFrontEnd::Open(std::string& error) {
  if (!EnterRawMode(in_fd_, out_fd_, error)) return false;
  WatchResize();
  int cols = vga::kCols, rows = vga::kRows;
  TerminalSize(out_fd_, cols, rows);
  writer_.SetSize(cols, rows);
  // A door's TERM is the board's, not the caller's.
  if (!door_)
    writer_.SetUnderlineCursor(ShowsUnderlineCursor(std::getenv("TERM"), std::getenv("MLTERM")));
  open_ = true;
  UpdateRestoreText();
  // A guessed depth may be bettered: 24-bit where the terminal keeps a direct colour, the
  // palette mode on a 16-colour terminal that answers for its slots. A forced palette mode
  // asks for the slots too, to give them back as they were.
  const ColourDepth depth = writer_.depth();
  const bool direct = ask_ && depth != ColourDepth::kTrue && depth != ColourDepth::kPalette &&
                      AsksForDirectColour(std::getenv("TERM"));
  const bool colours = (ask_ && depth == ColourDepth::k16) || depth == ColourDepth::kPalette;
  // A door asks nothing: see RunDoor.
  if (!door_ && (direct || colours)) {
    // The cursor's colour too, asked in the same round: it is given back at the end for
    // a terminal that ignores OSC 112.
    const QueryReplies r = AskTerminal(colours, direct);
    answered_cursor_ = r.cursor;
    if (r.direct) {
      writer_.SetDepth(ColourDepth::kTrue);
    } else if (colours && r.colours > 0) {
      answered_ = r.slots;
      writer_.SetDepth(ColourDepth::kPalette);
    } else if (depth == ColourDepth::kPalette) {
      // Set slots it never shows would freeze the picture in every fade.
      writer_.SetDepth(ColourDepth::k16);
      constexpr char kNote[] =
          "tvx-app: the terminal does not answer for its colours (OSC 4), so it cannot be "
          "driven through them: 16 colours instead of --colors=palette";
      std::string note = kNote;
      note += ::isatty(STDERR_FILENO) != 0 ? "\r\n" : "\n";
      if (::write(STDERR_FILENO, note.data(), note.size()) < 0) {
        // Nowhere to say it; the run goes on in 16 colours all the same.
      }
    }
    UpdateRestoreText();
  }
  if (telnet_) WriteRaw(telnet_in_.Open(server_));
  // Push what the terminal shows up into its scrollback rather than wiping it.
  std::string s(static_cast<std::size_t>(rows), '\n');
  s += kSetUp;
  WriteOut(s);
  return true;
}

QueryReplies TerminalFrontEnd::AskTerminal(bool colours, bool direct) {
  // Long enough for a terminal at the other end of a network link; a terminal that
  // answers nothing, not even DA1, costs this much at start-up.
  constexpr std::int64_t kWaitNs = 200'000'000;
  WriteOut(TerminalQuery(colours, direct, true));
  const std::int64_t deadline = Now() + kWaitNs;
  std::string got;
  QueryReplies r;
  for (;;) {
    r = ScanQueryReplies(got);
    std::int64_t now = Now();
    if (r.finished || now >= deadline) break;
    pollfd pfd{in_fd_, POLLIN, 0};
    timespec ts{static_cast<time_t>((deadline - now) / 1'000'000'000),
                static_cast<long>((deadline - now) % 1'000'000'000)};
    int n = ::ppoll(&pfd, 1, &ts, nullptr);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if ((pfd.revents & POLLIN) == 0) break;  // hung up; the run finds out soon enough
    std::uint8_t buf[1024];
    ssize_t k = ::read(in_fd_, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    Take(buf, static_cast<std::size_t>(k), got);
  }
  if (!r.rest.empty()) {
    decoder_.Feed(reinterpret_cast<const std::uint8_t*>(r.rest.data()), r.rest.size(), Now(),
                  events_);
    TakeEvents();
  }
  return r;
}

void TerminalFrontEnd::UpdateRestoreText() {
  std::string s = "\x1b[0m";
  if (writer_.shape_sent()) s += "\x1b[0 q";
  s += "\x1b[?2004l\x1b[?7h";
  if (writer_.depth() == ColourDepth::kPalette) {
    // The colours as the terminal answered them, for one that does not take OSC 104.
    for (int slot = 0; slot < 16; ++slot)
      if (!answered_[static_cast<std::size_t>(slot)].empty())
        AppendPaletteText(s, slot, answered_[static_cast<std::size_t>(slot)]);
    s += kPaletteReset;
  }
  if (writer_.cursor_colour_sent()) {
    // As for the colours: as answered, then the terminal's own for one that knows it.
    if (!answered_cursor_.empty()) AppendCursorColourText(s, answered_cursor_);
    s += kCursorColourReset;
  }
  // The shell's prompt comes back on the line below the picture; below the last row,
  // a new line scrolls one in.
  const int row = writer_.RowBelowPicture();
  char cup[32];
  if (row < writer_.rows())
    std::snprintf(cup, sizeof cup, "\x1b[%d;1H", row + 1);
  else
    std::snprintf(cup, sizeof cup, "\x1b[%d;1H\r\n", writer_.rows());
  s += cup;
  s += "\x1b[?25h";
  SetRestoreText(s);
  shape_in_restore_ = writer_.shape_sent();
  colour_in_restore_ = writer_.cursor_colour_sent();
  row_in_restore_ = row;
}

std::int64_t TerminalFrontEnd::Now() { return clock_ ? clock_() : Monotonic(); }

void TerminalFrontEnd::SetKeys(Keys keys) {
  keys_ = keys;
  decoder_.SetDel(keys == Keys::kBoard ? KeyDecoder::Del::kDelete
                  : keys == Keys::kPc  ? KeyDecoder::Del::kBackspace
                                       : KeyDecoder::Del::kBackspaceUntilBs);
}

void TerminalFrontEnd::SetCaller(const Caller& caller) {
  door_ = true;
  telnet_ = caller.telnet;
  server_ = caller.telnet && caller.server;
  SetKeys(caller.keys);
  writer_.SetCursorColour(false);
  if (writer_.depth() == ColourDepth::k16 || writer_.depth() == ColourDepth::kPalette)
    writer_.SetBoardColours(true);
  if (caller.time_up >= 0) notices_.SetTimeUp(Now(), caller.time_up, caller.on_board);
}

void TerminalFrontEnd::SetClock(std::function<std::int64_t()> now, int moved) {
  clock_ = std::move(now);
  clock_fd_ = moved;
  vga::Reset(machine, Now());
}

void TerminalFrontEnd::WriteOut(const std::string& text) {
  WriteRaw(telnet_ ? TelnetEscape(text) : text);
}

void TerminalFrontEnd::WriteRaw(const std::string& s) {
  const char* p = s.data();
  std::size_t n = s.size();
  while (n > 0) {
    ssize_t w = telnet_ ? ::send(out_fd_, p, n, MSG_NOSIGNAL) : ::write(out_fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{out_fd_, POLLOUT, 0};
        ::poll(&pfd, 1, -1);
        continue;
      }
      return;  // the terminal is gone; its hangup ends the run
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void TerminalFrontEnd::Present(std::int64_t frame) {
  std::int64_t cpu0 = records != nullptr ? ThreadCpu() : 0;
  BuildPicture(machine, writer_.depth(), frame, picture_);
  if (!notices_.text().empty()) DrawNotice(picture_, writer_.depth(), notices_.text());
  out_.clear();
  writer_.Render(picture_, out_);
  // The terminal's cursor is its own; only cells blink, and only in a picture that fits.
  pacer_.Shown(machine, frame, false, picture_.has_blink && writer_.fits());
  if (!out_.empty()) {
    WriteOut(out_);
    pacer_.Drew();
  }
  redraw_ = false;
  if (writer_.shape_sent() != shape_in_restore_ ||
      writer_.cursor_colour_sent() != colour_in_restore_ ||
      writer_.RowBelowPicture() != row_in_restore_)
    UpdateRestoreText();
  if (records != nullptr) {
    FrameRecord r;
    r.frame = frame;
    r.bytes = out_.size();
    r.cells = writer_.cells_sent();
    r.glyph_bytes = writer_.glyph_bytes();
    r.repaint_bytes = writer_.repaint_bytes();
    for (int i = 0; i < 16; ++i) {
      std::uint32_t c = vga::TextColourRgb(machine, i);
      if (c != last_colours_[i]) r.palette_changed = true;
      last_colours_[i] = c;
    }
    r.cpu_ns = ThreadCpu() - cpu0;
    records->push_back(r);
  }
}

void TerminalFrontEnd::Take(const std::uint8_t* bytes, std::size_t n, std::string& data) {
  if (telnet_)
    telnet_in_.Take(bytes, n, data);
  else
    data.append(reinterpret_cast<const char*>(bytes), n);
}

void TerminalFrontEnd::HangUp() {
  input_gone_ = true;
  // Ends the program as a hangup ends any program on a terminal ...
  ::raise(SIGHUP);
  // ... and where SIGHUP is ignored the run ends all the same, with nothing half-written.
  throw console::RunEnd{kHangUpCode, ""};
}

void TerminalFrontEnd::Tick(std::int64_t now) {
  if (notices_.TimeIsUp(now)) throw console::RunEnd{kTimeUpCode, notices_.TimeUpLine() + "\r\n"};
  if (notices_.Tick(now)) Bell();
  if (notices_.TakeChanged()) redraw_ = true;
}

void TerminalFrontEnd::TelnetEvents() {
  const std::string reply = telnet_in_.TakeReply();
  if (!reply.empty()) WriteRaw(reply);
  int cols, rows;
  if (telnet_in_.TakeSize(cols, rows)) {
    writer_.SetSize(cols, rows);
    UpdateRestoreText();
    redraw_ = true;
  }
  std::string type;
  if (telnet_in_.TakeTerminalType(type) && keys_ == Keys::kAuto && IsBoardTerminal(type))
    decoder_.SetDel(KeyDecoder::Del::kDelete);
}

void TerminalFrontEnd::TakeEvents() {
  for (const KeyEvent& e : events_) {
    if (e.is_suspend && door_)
      intake.Type(machine, {e.key, false});  // a caller's Ctrl-Z must not stop the board's door
    else if (e.is_suspend)
      Suspend();  // back here once the program is continued
    else if (e.is_break && door_ && !guard_.Breaks(Now())) {
      // A caller far away loses a form to one stray key only after a warning.
      Bell();
      notices_.Show(console::BreakGuard::kWarning, Now(), console::BreakGuard::kWindowNs);
      redraw_ = true;
    } else if (e.pasted)
      intake.Paste(machine, {e.key, false});
    else
      intake.Type(machine, {e.key, e.is_break});
  }
  events_.clear();
}

void TerminalFrontEnd::ReadInput() {
  std::uint8_t buf[4096];
  std::string data;
  for (bool first = true;; first = false) {
    ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The end of a connection, or a terminal that has gone: a hang-up. (A raw terminal
    // reads nothing, without an end, when another reader took its bytes first.)
    if ((n == 0 && first && !in_tty_) || (n < 0 && errno == EIO)) HangUp();
    if (n <= 0) break;
    data.clear();
    Take(buf, static_cast<std::size_t>(n), data);
    if (telnet_) TelnetEvents();
    decoder_.Feed(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), Now(), events_);
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  TakeEvents();
}

void TerminalFrontEnd::HandleResize() {
  const bool resized = TakeResize();
  if (TakeResumed()) {
    // Back from a stop: the modes as at the start, and everything drawn again, as the
    // terminal may show anything by now.
    WriteOut(kSetUp);
    writer_.Invalidate();
    UpdateRestoreText();
    redraw_ = true;
  }
  if (!resized) return;
  int cols, rows;
  if (!TerminalSize(out_fd_, cols, rows)) return;
  writer_.SetSize(cols, rows);
  UpdateRestoreText();
  redraw_ = true;
}

void TerminalFrontEnd::TakeInput(bool poll) {
  if (poll) {
    pollfd fds[2];
    nfds_t nfds = 0;
    if (!input_gone_) fds[nfds++] = {in_fd_, POLLIN, 0};
    if (ResizeFd() >= 0) fds[nfds++] = {ResizeFd(), POLLIN, 0};
    if (::poll(fds, nfds, 0) > 0) {
      if (!input_gone_ && (fds[0].revents & POLLIN) != 0) ReadInput();
      if (!input_gone_ && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) HangUp();
      HandleResize();
    }
  }
  const std::int64_t now = Now();
  Tick(now);
  decoder_.Expire(now, events_);
  TakeEvents();
}

void TerminalFrontEnd::Sleep(std::int64_t wake) {
  pollfd fds[3];
  nfds_t nfds = 0;
  if (!input_gone_) fds[nfds++] = {in_fd_, POLLIN, 0};
  int resize_slot = -1, clock_slot = -1;
  if (ResizeFd() >= 0) {
    resize_slot = static_cast<int>(nfds);
    fds[nfds++] = {ResizeFd(), POLLIN, 0};
  }
  if (clock_fd_ >= 0) {
    clock_slot = static_cast<int>(nfds);
    fds[nfds++] = {clock_fd_, POLLIN, 0};
  }
  timespec ts;
  timespec* timeout = nullptr;
  if (wake >= 0) {
    const std::int64_t now = Now();
    const std::int64_t d = wake > now ? wake - now : 0;
    ts.tv_sec = static_cast<time_t>(d / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(d % 1'000'000'000);
    // A clock of its own moves when it is moved, and says so.
    if (d == 0 || !clock_) timeout = &ts;
  }
  const int r = ::ppoll(fds, nfds, timeout, nullptr);
  // A wait that cannot be made would only spin: the run ends as on a hangup.
  if (r < 0 && errno != EINTR) HangUp();
  if (r <= 0) return;
  if (!input_gone_ && (fds[0].revents & POLLIN) != 0) ReadInput();
  // The terminal has gone away (it may still say POLLIN, with nothing to read).
  if (!input_gone_ && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) HangUp();
  if (resize_slot >= 0 && fds[resize_slot].revents != 0) HandleResize();
  if (clock_slot >= 0 && fds[clock_slot].revents != 0) {
    std::uint64_t moves;
    while (::read(clock_fd_, &moves, sizeof moves) > 0) {
    }
  }
}

std::int64_t TerminalFrontEnd::Deadline() {
  const std::int64_t d = decoder_.deadline(), n = notices_.Deadline();
  return n >= 0 && (d < 0 || n < d) ? n : d;
}

// A flush: the bytes of a key not complete yet (a lone Escape waiting out its silence)
// were typed before it too.
void TerminalFrontEnd::FlushInput() { decoder_.Flush(); }

void TerminalFrontEnd::Bell() { WriteOut("\a"); }

void TerminalFrontEnd::Finish(int exit_code) {
  (void)exit_code;
  if (!open_) return;
  // What the program drew last stays on the screen, shown or not by a frame yet, and
  // without a notice of the front end's over it.
  const bool noticed = !notices_.text().empty();
  notices_.Clear();
  const std::int64_t frame = vga::FrameIndex(machine, Now());
  if (pacer_.Changed(machine, frame, redraw_ || noticed)) Present(frame);
  LeaveRawMode();
  StopWatchingResize();
  open_ = false;
}

void TerminalFrontEnd::Report(const std::string& text) { WriteOut(text); }

}  // namespace term

namespace console {

int RunInTerminal(void (*program)(), const TerminalOptions& options) {
  if (options.door || options.telnet) return term::RunForCaller(program, options);
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
    std::fputs("tvx-app: needs a terminal: stdin and stdout must both be one\n", stderr);
    return 1;
  }
  const char* name = std::getenv("TERM");
  if (name == nullptr || *name == '\0' || std::strcmp(name, "dumb") == 0) {
    std::fputs(name == nullptr
                   ? "tvx-app: TERM is not set: it must name the terminal, e.g. xterm-256color\n"
               : *name == '\0'
                   ? "tvx-app: TERM is empty: it must name the terminal, e.g. xterm-256color\n"
                   : "tvx-app: TERM is dumb: the program needs a terminal with cursor movement "
                     "and colours\n",
               stderr);
    return 1;
  }
  // A forced depth is taken as it is; a guess is put to the terminal.
  const term::ColourDepth depth = options.colors ? *options.colors : term::DepthFromEnvironment();
  const bool ask = !options.colors;
  const term::Charset charset = options.charset ? *options.charset : term::CharsetFromLocale();
  term::TerminalFrontEnd fe(STDIN_FILENO, STDOUT_FILENO, depth, ask, charset);
  fe.reduced_motion = options.reduced_motion;
  if (options.keys) fe.SetKeys(*options.keys);
  std::string error;
  if (!fe.Open(error)) {
    std::fprintf(stderr, "tvx-app: %s\n", error.c_str());
    return 1;
  }
  return Run(fe, program);
}

}  // namespace console
