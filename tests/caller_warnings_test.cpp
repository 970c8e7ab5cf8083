// What a caller far away is told before work is lost, on a clock the test moves: the
// time's warnings at 5 and at 1 minute left, a bell and a line over the bottom row for
// 3 s, and then the screen as it was, cell for cell; a first Ctrl-C in a form only warns,
// a second within 2 s ends the run; at the menu one ends it at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/tvx_app.h"
#include "caller.h"
#include "console/run.h"
#include "support.h"
#include "term/term_frontend.h"

using namespace std::chrono_literals;
using tvxtest::Caller;
using tvxtest::Cp;

namespace {

constexpr std::int64_t kMs = 1'000'000, kS = 1000 * kMs, kMin = 60 * kS;
// The clock's start, and the caller's ten minutes from it.
constexpr std::int64_t kStart = 1000 * kS, kTimeUp = kStart + 10 * kMin;

// The program as the telnet service runs it, in a child of its own, on a socket whose
// other end is the test's telnet client; its clock is shared memory the test moves.
class Warnings : public ::testing::Test {
 protected:
  void SetUp() override {
    void* p = mmap(nullptr, sizeof(std::atomic<std::int64_t>), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    now_ = new (p) std::atomic<std::int64_t>(kStart);
    moved_ = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(moved_, 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(sv[0]);
      signal(SIGHUP, SIG_IGN);
      signal(SIGPIPE, SIG_IGN);
      term::TerminalFrontEnd fe(sv[1], sv[1], term::ColourDepth::k16, false, term::Charset::kCp437);
      std::atomic<std::int64_t>* now = now_;
      fe.SetClock([now] { return now->load(); }, moved_);
      term::TerminalFrontEnd::Caller caller;
      caller.telnet = caller.server = true;
      caller.on_board = false;
      caller.time_up = kTimeUp;
      fe.SetCaller(caller);
      std::string error;
      if (!fe.Open(error)) _exit(120);
      _exit(console::Run(fe, TVX_APP));
    }
    close(sv[1]);
    fd_ = sv[0];
    client_ = std::make_unique<tvxtest::TelnetClient>(fd_, "xterm");
    caller_ = std::make_unique<Caller>(fd_, true,
                                       [this](const std::string& in) { return client_->Take(in); });
  }
  void TearDown() override {
    caller_.reset();
    close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(moved_);
    munmap(now_, sizeof *now_);
  }

  std::int64_t Now() const { return now_->load(); }
  // The clock set to t, and the program told.
  void SetTime(std::int64_t t) {
    now_->store(t);
    const std::uint64_t one = 1;
    (void)!write(moved_, &one, sizeof one);
  }
  // The clock moved on by d, in steps of a frame or so, the program seeing each.
  void Pass(std::int64_t d) {
    const std::int64_t end = Now() + d;
    while (Now() < end) {
      SetTime(std::min(end, Now() + 20 * kMs));
      std::this_thread::sleep_for(1ms);
    }
  }
  // The clock moved on until ready (at most a virtual minute); false if it never is.
  bool PassUntil(const std::function<bool()>& ready) {
    for (std::int64_t moved = 0; moved < kMin; moved += 20 * kMs) {
      if (ready()) return true;
      Pass(20 * kMs);
    }
    return ready();
  }
  // The exit status once the program has ended; -1 if it does not.
  int Ended() {
    int status = -1;
    if (!Caller::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10s)) return -1;
    pid_ = -1;
    return status;
  }
  static bool ExitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
  }

  // At the coder application's first field, "bob" typed, the program quiet.
  void IntoAForm() {
    Caller& c = *caller_;
    ASSERT_TRUE(PassUntil([&] { return c.Shows(Cp("CHooSe_aN_oPT¡oN")); })) << c.Screen();
    c.Type("\x1b[B");
    Pass(300 * kMs);
    c.Type("\r");
    ASSERT_TRUE(PassUntil([&] { return c.CursorAt(27, 12); })) << c.Screen();
    Pass(500 * kMs);
    c.Type("bob");
    ASSERT_TRUE(PassUntil([&] { return c.CursorAt(30, 12); })) << c.Screen();
    // Long enough for anything the program does by itself on a form to have settled.
    Pass(6 * kS);
    ASSERT_TRUE(c.Taken());
  }
  bool Bells(std::size_t from) { return caller_->Raw().find('\a', from) != std::string::npos; }

  std::atomic<std::int64_t>* now_ = nullptr;
  int moved_ = -1, fd_ = -1;
  pid_t pid_ = -1;
  std::unique_ptr<tvxtest::TelnetClient> client_;
  std::unique_ptr<Caller> caller_;
};

std::string WithoutRow(const std::string& cells, int y) {
  return cells.substr(0, static_cast<std::size_t>(y) * 160) +
         cells.substr(static_cast<std::size_t>(y + 1) * 160);
}

// The cells as they look: a blank shows its background alone, whatever colour the
// terminal had for text when it was drawn.
std::string Seen(std::string cells) {
  for (std::size_t k = 0; k + 1 < cells.size(); k += 2)
    if (cells[k] == ' ' || cells[k] == '\0' || cells[k] == '\xff')
      cells[k + 1] = static_cast<char>(cells[k + 1] & 0x70);
  return cells;
}

// The cells of b that differ from a, "column,row: byte/attribute for byte/attribute".
std::string Differences(const std::string& a, const std::string& b) {
  std::string s;
  char buf[64];
  for (std::size_t k = 0; k + 1 < a.size() && k + 1 < b.size(); k += 2)
    if (a.compare(k, 2, b, k, 2) != 0) {
      std::snprintf(buf, sizeof buf, "%zu,%zu: %02x/%02x for %02x/%02x\n", k / 2 % 80, k / 160,
                    b[k] & 0xFF, b[k + 1] & 0xFF, a[k] & 0xFF, a[k + 1] & 0xFF);
      s += buf;
    }
  return s;
}

}  // namespace

TEST_F(Warnings, TheTimesWarningsComeAndGoAndTheScreenIsAsItWas) {
  ASSERT_NO_FATAL_FAILURE(IntoAForm());
  Caller& c = *caller_;
  const std::string before = Seen(c.Cells());
  const struct {
    int minutes;
    const char* line;
  } warnings[] = {{5, "5 minutes left: a form not finished by then is lost."},
                  {1, "1 minute left: a form not finished by then is lost."}};
  for (const auto& w : warnings) {
    SCOPED_TRACE(w.line);
    const std::size_t sent = c.Raw().size();
    SetTime(kTimeUp - w.minutes * kMin);
    ASSERT_TRUE(Caller::WaitFor([&] { return c.Row(24).find(w.line) != std::string::npos; }))
        << c.Screen();
    EXPECT_TRUE(Bells(sent));
    EXPECT_EQ(WithoutRow(Seen(c.Cells()), 24), WithoutRow(before, 24)) << "only the bottom row";
    // Still there just before its 3 s are over, gone right after.
    const std::int64_t shown = Now();
    Pass(2900 * kMs);
    ASSERT_TRUE(c.Taken());
    EXPECT_NE(c.Row(24).find(w.line), std::string::npos) << c.Screen();
    SetTime(shown + 3100 * kMs);
    EXPECT_TRUE(Caller::WaitFor([&] { return Seen(c.Cells()) == before; }))
        << Differences(before, Seen(c.Cells()));
    EXPECT_TRUE(c.CursorAt(30, 12));
  }
  // No more warnings: the end of the time ends the run.
  const std::size_t sent = c.Raw().size();
  SetTime(kTimeUp - 1 * kS);
  ASSERT_TRUE(c.Taken());
  EXPECT_FALSE(Bells(sent));
  SetTime(kTimeUp);
  EXPECT_TRUE(ExitedWith(Ended(), 124));
  EXPECT_TRUE(
      Caller::WaitFor([&] { return c.Raw().find("Your time is up.") != std::string::npos; }));
}

TEST_F(Warnings, CtrlCTwiceWithinTwoSecondsEndsAForm) {
  ASSERT_NO_FATAL_FAILURE(IntoAForm());
  Caller& c = *caller_;
  const std::string before = Seen(c.Cells());
  const std::size_t sent = c.Raw().size();
  c.Type("\x03");
  ASSERT_TRUE(Caller::WaitFor([&] { return c.Row(24).find("Ctrl-C again") != std::string::npos; }))
      << c.Screen();
  EXPECT_TRUE(Bells(sent));
  EXPECT_EQ(WithoutRow(Seen(c.Cells()), 24), WithoutRow(before, 24));
  Pass(1900 * kMs);
  c.Type("\x03");
  EXPECT_TRUE(ExitedWith(Ended(), 255));
}

TEST_F(Warnings, CtrlCOnceThenTypingKeepsTheForm) {
  ASSERT_NO_FATAL_FAILURE(IntoAForm());
  Caller& c = *caller_;
  c.Type("\x03");
  ASSERT_TRUE(Caller::WaitFor([&] { return c.Row(24).find("Ctrl-C again") != std::string::npos; }))
      << c.Screen();
  // Three seconds of typing on: the warning goes, the form stays with every letter.
  for (const char* key : {"x", "y", "z"}) {
    c.Type(key);
    Pass(1 * kS + 10 * kMs);
  }
  ASSERT_TRUE(PassUntil([&] { return c.CursorAt(33, 12); })) << c.Screen();
  ASSERT_TRUE(c.Taken());
  EXPECT_EQ(c.Row(24).find("Ctrl-C again"), std::string::npos) << c.Screen();
  EXPECT_NE(c.Row(12).find(Cp("bφbxyz")), std::string::npos) << c.Screen();
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the run goes on";
  // A Ctrl-C now is a first one again.
  c.Type("\x03");
  ASSERT_TRUE(Caller::WaitFor([&] { return c.Row(24).find("Ctrl-C again") != std::string::npos; }));
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0);
  c.Type("\x03");
  EXPECT_TRUE(ExitedWith(Ended(), 255));
}

TEST_F(Warnings, AtTheMenuOneCtrlCEndsTheRun) {
  Caller& c = *caller_;
  ASSERT_TRUE(PassUntil([&] { return c.Shows(Cp("CHooSe_aN_oPT¡oN")); })) << c.Screen();
  Pass(500 * kMs);
  c.Type("\x03");
  int status = -1;
  // The program acts on it at its next look for a key, which the clock brings.
  ASSERT_TRUE(PassUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }));
  pid_ = -1;
  EXPECT_TRUE(ExitedWith(status, 255)) << status;
  EXPECT_EQ(c.Raw().find("Ctrl-C again"), std::string::npos);
}
