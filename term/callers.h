// Callers at the far end of a connection: a board's door (--door) and the program's own
// telnet service (--telnet). What their terminals send for Backspace, the notices they
// get before their work is lost, the connection they come on, and who they are for the
// spool's log.
#pragma once
#include <cstdint>
#include <string>

#include "console/textfile.h"
#include "term/colour.h"
#include "term/picture.h"

namespace console {
struct TerminalOptions;
}

namespace term {

// --keys: what the caller's DEL (127) is. kAuto: Backspace, unless the terminal is
// known to be a board terminal (its telnet terminal type, or a first BS in the call);
// kPc: Backspace always; kBoard: Delete always. BS (8) is Backspace in all three.
enum class Keys { kAuto, kPc, kBoard };
bool ParseKeysOption(const char* value, Keys& keys);
// Those values, to name in a complaint.
const char* KeysOptionValues();

// A terminal type a telnet client names (TTYPE) that is a board terminal's: one that
// sends BS for Backspace and DEL for Delete. In any case.
bool IsBoardTerminal(const std::string& name);

// Why fd is not a caller's connection: "" when it is a connected stream socket, else
// "not an open socket", "not a stream socket" or "a listening socket".
std::string SocketProblem(int fd);

// The address and port of the far end of socket fd, as "ADDRESS PORT" (an IPv4 caller
// on an IPv6 socket in its IPv4 form); "" where there is none (a Unix socket).
std::string PeerAddress(int fd);

// Who a run of the program serves, for the spool's log: the door's node and alias, or
// the user and the SSH connection's address, or the telnet caller's address. ssh: the
// value of SSH_CONNECTION, null when unset.
console::CallerRecord RecordOf(const console::TerminalOptions& options, const char* ssh);

// The one-line notices a caller gets over the bottom row before work is lost: the time
// running out (5 and 1 minutes before), a first Ctrl-C in a form. Each is the front end's
// own, drawn over the picture it sends; the machine's screen is never touched.
class CallerNotices {
 public:
  static constexpr std::int64_t kShownNs = 3'000'000'000;

  // The caller's time ends at time_up; the warnings are those of their moments that come
  // after now. on_board: the time is the board's (the lines say so).
  void SetTimeUp(std::int64_t now, std::int64_t time_up, bool on_board);
  // Time has come to now: true when a time warning starts (the bell is to ring).
  bool Tick(std::int64_t now);
  // A notice from now, for_ns long.
  void Show(const std::string& text, std::int64_t now, std::int64_t for_ns);
  // No notice any more (the run ends: the last picture is the program's).
  void Clear();

  // The notice shown, "" for none.
  const std::string& text() const { return text_; }
  // True once after what is shown has changed.
  bool TakeChanged();
  // The next moment Tick has something to do; -1 for none.
  std::int64_t Deadline() const;
  bool TimeIsUp(std::int64_t now) const { return time_up_ >= 0 && now >= time_up_; }
  // The line the run ends with when the time is up.
  std::string TimeUpLine() const;

 private:
  std::int64_t time_up_ = -1;
  bool on_board_ = true;
  std::int64_t warn_at_[2] = {-1, -1};  // 5 and 1 minutes before the end; -1: none or done
  std::string text_;
  std::int64_t until_ = -1;
  bool changed_ = false;
};

// text centred on the bottom row of p, bright white on red, the whole row.
void DrawNotice(Picture& p, ColourDepth depth, const std::string& text);

// Runs program for a caller: as a board's door on the connection the drop file names,
// or on the telnet socket of standard input. The exit code.
int RunForCaller(void (*program)(), const console::TerminalOptions& options);

}  // namespace term
