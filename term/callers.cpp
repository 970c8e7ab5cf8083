/*
 * Runs a program for one caller who comes in over a telnet socket or through a door described by a
 * drop file, and records who the caller is. RunForCaller turns the options into descriptors, a
 * time limit, colours and a character set, gives them to a TerminalFrontEnd and ends in
 * console::Run. CallerNotices holds the timed messages and reads no clock itself: SetTimeUp arms
 * the warnings, Tick raises and expires them, and Deadline gives the next moment that matters.
 * TakeChanged then tells once that the notice differs, and DrawNotice paints a text over the
 * bottom row of a picture.
 */
#include "term/callers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/run.h"
#include "term/term_frontend.h"
#include "term/terminal.h"

namespace term {

namespace {

constexpr std::int64_t kMinuteNs = 60'000'000'000;
// The warnings come this many minutes before the caller's time is up.
constexpr int kWarnMinutes[2] = {5, 1};

// Folds ASCII letters only, so the result does not depend on the locale and bytes above 127 pass
// unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string UserName() {
  const passwd* pw = ::getpwuid(::getuid());
  // An account without a password entry is named by its number, such as "1000".
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : std::to_string(::getuid());
}

// "CLIENT PORT SERVER PORT": the first two words, the caller's end.
std::string SshClient(const std::string& connection) {
  std::size_t space = connection.find(' ');
  if (space == std::string::npos) return connection;
  // "A 5 B 22" is cut at its second space to "A 5". With no second space, find gives npos and
  // substr keeps the whole string.
  space = connection.find(' ', space + 1);
  return connection.substr(0, space);
}

}  // namespace

// Matches the exact lower-case words. On any other value it returns false and leaves keys as it
// was.
bool ParseKeysOption(const char* value, Keys& keys) {
  const std::string v = value;
  if (v == "auto")
    keys = Keys::kAuto;
  else if (v == "pc")
    keys = Keys::kPc;
  else if (v == "board")
    keys = Keys::kBoard;
  else
    return false;
  return true;
}

const char* KeysOptionValues() { return "auto, pc or board"; }

bool IsBoardTerminal(const std::string& name) {
  const std::string n = Lower(name);
  return n == "syncterm" || n == "ansi-bbs" || n == "ansi" || n == "pcansi";
}

// Returns an empty string for a connected stream socket, otherwise words that complete a sentence
// such as "standard input is ...".
std::string SocketProblem(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return "not an open socket";
  int type = 0;
  socklen_t n = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_STREAM)
    return "not a stream socket";
  int listening = 0;
  // The previous getsockopt wrote its result's size into n, so n is set again before each call.
  n = sizeof listening;
  // Nothing would ever come on it: the door would wait, blank, for the caller's time.
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) == 0 && listening != 0)
    return "a listening socket, not a caller's connection";
  sockaddr_storage peer;
  n = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return "not connected";
  return "";
}

// Gives "address port", the same shape as SshClient, or an empty string if there is no peer or it
// is neither IPv4 nor IPv6.
std::string PeerAddress(int fd) {
  sockaddr_storage peer;
  socklen_t n = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return "";
  char text[INET6_ADDRSTRLEN];
  unsigned port = 0;
  if (peer.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
    if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) == nullptr) return "";
    port = ntohs(a->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
    // A socket listening on both families takes IPv4 callers as ::ffff:a.b.c.d.
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      in_addr v4;
      // The IPv4 address is the last 4 of the 16 bytes, already in network order as inet_ntop
      // expects, so it is copied without swapping.
      std::memcpy(&v4, a->sin6_addr.s6_addr + 12, sizeof v4);
      if (::inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return "";
    } else if (::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text) == nullptr) {
      return "";
    }
    port = ntohs(a->sin6_port);
  } else {
    return "";
  }
  return std::string(text) + " " + std::to_string(port);
}

// The order decides: a door wins over telnet, and telnet over ssh. A null or empty ssh string
// counts as local.
console::CallerRecord RecordOf(const console::TerminalOptions& options, const char* ssh) {
  if (options.door) {
    const DropFile& d = options.drop;
    return {d.node, d.alias, "door",
            d.comm == DropFile::Comm::kTelnet ? PeerAddress(d.handle) : ""};
  }
  if (options.telnet) return {"", "", "telnet", PeerAddress(STDIN_FILENO)};
  if (ssh != nullptr && *ssh != '\0') return {"", UserName(), "ssh", SshClient(ssh)};
  return {"", UserName(), "local", ""};
}

void CallerNotices::SetTimeUp(std::int64_t now, std::int64_t time_up, bool on_board) {
  time_up_ = time_up;
  on_board_ = on_board;
  for (int k = 0; k < 2; ++k) {
    const std::int64_t at = time_up - kWarnMinutes[k] * kMinuteNs;
    // -1 means no warning is pending. With 3 minutes left, the 5-minute mark lies 2 minutes back
    // and is dropped, while the 1-minute mark is set 2 minutes ahead.
    warn_at_[k] = at > now ? at : -1;
  }
}

// Returns true only when a warning came due. A notice that merely expired is reported through
// TakeChanged.
bool CallerNotices::Tick(std::int64_t now) {
  if (until_ >= 0 && now >= until_) {
    text_.clear();
    until_ = -1;
    changed_ = true;
  }
  bool warned = false;
  for (int k = 0; k < 2; ++k) {
    if (warn_at_[k] < 0 || now < warn_at_[k]) continue;
    // Of warnings that came due together (a clock that jumped) the last is shown.
    warn_at_[k] = -1;
    const int m = kWarnMinutes[k];
    Show(std::to_string(m) + (m == 1 ? " minute left" : " minutes left") +
             (on_board_ ? " on the board" : "") + ": a form not finished by then is lost.",
         now, kShownNs);
    warned = true;
  }
  return warned;
}

// There is one notice at a time: a new text replaces the old one and starts its own display time.
void CallerNotices::Show(const std::string& text, std::int64_t now, std::int64_t for_ns) {
  text_ = text;
  until_ = now + for_ns;
  changed_ = true;
}

void CallerNotices::Clear() {
  // Clearing an already empty notice does not raise the flag, which saves a needless redraw.
  if (!text_.empty()) changed_ = true;
  text_.clear();
  until_ = -1;
}

// Reading resets the flag, so a second reader would miss the change.
bool CallerNotices::TakeChanged() {
  const bool c = changed_;
  changed_ = false;
  return c;
}

// The earliest of the pending warnings, the notice's expiry and the end of time, or -1 if none is
// set. Negative entries are skipped, or they would always win as the smallest.
std::int64_t CallerNotices::Deadline() const {
  std::int64_t d = -1;
  for (std::int64_t t : {warn_at_[0], warn_at_[1], until_, time_up_})
    if (t >= 0 && (d < 0 || t < d)) d = t;
  return d;
}

std::string CallerNotices::TimeUpLine() const {
  return on_board_ ? "Your time on the board is up." : "Your time is up.";
}

void DrawNotice(Picture& p, ColourDepth depth, const std::string& text) {
  const Emitted fg = depth == ColourDepth::kPalette ? PaletteSlot(15) : Reduce(depth, 0xFFFFFF);
  const Emitted bg = depth == ColourDepth::kPalette ? PaletteSlot(4) : Reduce(depth, 0xAA0000);
  const int n = std::min(static_cast<int>(text.size()), vga::kCols);
  // Text longer than the row is cut, which keeps left from going negative. On 80 columns, 16
  // characters start at column 32.
  const int left = (vga::kCols - n) / 2;
  for (int x = 0; x < vga::kCols; ++x) {
    Cell& c = p.at(x, vga::kRows - 1);
    const char ch = x >= left && x < left + n ? text[static_cast<std::size_t>(x - left)] : ' ';
    c.bg = bg;
    // Through uint8_t, a byte above 127 stays a positive glyph number even where char is signed.
    c.glyph = ch == ' ' ? 0x20 : static_cast<std::uint8_t>(ch);
    c.fg = ch == ' ' ? kAnyColour : fg;
  }
}

// Anything that is not telnet is treated as a door and read from options.drop. Returns 1 if the
// connection or terminal cannot be used, 0 if the caller lacks ANSI, and otherwise the result of
// console::Run.
int RunForCaller(void (*program)(), const console::TerminalOptions& options) {
  const DropFile& d = options.drop;
  int fd_in = STDIN_FILENO, fd_out = STDOUT_FILENO;
  TerminalFrontEnd::Caller caller;
  long minutes = options.minutes;
  if (options.telnet) {
    // inetd's and systemd's way: the connection is standard input (and output).
    const std::string problem = SocketProblem(STDIN_FILENO);
    if (!problem.empty()) {
      std::fprintf(stderr, "tvx-app: --telnet: standard input is %s\n", problem.c_str());
      return 1;
    }
    // Output goes to the socket that was just checked, wherever standard output points.
    fd_out = STDIN_FILENO;
    caller.telnet = caller.server = true;
    caller.on_board = false;
  } else {
    if (d.comm != DropFile::Comm::kLocal) fd_in = fd_out = d.handle;
    caller.telnet = d.comm == DropFile::Comm::kTelnet;
    minutes = d.minutes_left;
    if (!d.ansi) {
      // SIGPIPE is not yet ignored here, so the socket case passes MSG_NOSIGNAL. The other
      // descriptor may not be a socket, where send would fail, so it gets a plain write.
      const std::string line = "This door needs a terminal with ANSI graphics.\r\n";
      if (caller.telnet)
        (void)!::send(fd_out, line.data(), line.size(), MSG_NOSIGNAL);
      else
        (void)!::write(fd_out, line.data(), line.size());
      return 0;
    }
  }
  // A write to a connection the caller has closed fails; it must not kill the run first.
  if (caller.telnet) ::signal(SIGPIPE, SIG_IGN);
  const ColourDepth depth = options.colors ? *options.colors : ColourDepth::k16;
  // Board terminals speak code page 437.
  const Charset charset = options.charset ? *options.charset : Charset::kCp437;
  // No colour query: a board terminal's control strings end with ST alone, and one that
  // took the query's BEL for text could swallow the picture after it.
  TerminalFrontEnd fe(fd_in, fd_out, depth, false, charset);
  fe.reduced_motion = options.reduced_motion;
  caller.keys = options.keys ? *options.keys : Keys::kAuto;
  // Time beyond a few years is no limit a caller meets, and would overflow the clock.
  constexpr long kMost = 4'000'000;
  // The cap gives at most 4,000,000 * 60,000,000,000 = 2.4e17 ns, well below the 64-bit limit of
  // about 9.2e18.
  caller.time_up = fe.Now() + std::min(minutes, kMost) * kMinuteNs;
  fe.SetCaller(caller);
  std::string error;
  if (!fe.Open(error)) {
    std::fprintf(stderr, "tvx-app: %s\n", error.c_str());
    return 1;
  }
  return console::Run(fe, program);
}

}  // namespace term
