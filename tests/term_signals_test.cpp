// The built program on a pseudo-terminal of our own, met with signals: every one that
// ends it gives the terminal back first and ends it as that signal; a stop gives the
// terminal back and a continue takes it again and draws the picture anew; a file-size
// limit fails the write instead of killing it; keys typed before the start are dropped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.h"
#include "pty_output.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// What the start of a run sends once its handlers are in place, and what the restore
// text brings back at its end.
constexpr char kSetUp[] = "\x1b[?2004h\x1b[?7l\x1b[?25l";
constexpr char kModesBack[] = "\x1b[?2004l\x1b[?7h";
constexpr char kCursorBack[] = "\x1b[?25h";

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The program on an 80x25 pseudo-terminal, in a working directory of its own. The test
// keeps the terminal's slave side open, so its modes can be read after the program is
// gone. As a job, the program runs as a shell would start it under job control: in a
// process group of its own in the foreground of a session, with a small "shell" that
// reports every change of its state, so that a stop really stops it.
class AppRun {
 public:
  struct Options {
    bool job = false;
    bool no_file_size = false;   // ulimit -f 0
    std::string typed_first;     // written to the terminal before the program starts
    int ignored = 0;             // a signal the parent leaves ignored, as nohup does
    const char* term = nullptr;  // TERM, with no COLORTERM; default: a 24-bit xterm
  };

  explicit AppRun(const Options& o) {
    char tmpl[] = "/tmp/tvx-signals-XXXXXX";
    dir = mkdtemp(tmpl);
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    tcgetattr(slave_, &before);
    if (!o.typed_first.empty()) (void)!write(master_, o.typed_first.data(), o.typed_first.size());
    int report[2];
    if (pipe(report) != 0) return;
    pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      if (!o.job) {
        int me = getpid();
        (void)!write(report[1], &me, sizeof me);
        Exec(o);
      }
      pid_t app = fork();
      if (app == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(slave_, getpid());
        signal(SIGTTOU, SIG_DFL);
        Exec(o);
      }
      (void)!write(report[1], &app, sizeof app);
      for (;;) {
        int st = 0;
        if (waitpid(app, &st, WUNTRACED | WCONTINUED) != app) _exit(1);
        (void)!write(report[1], &st, sizeof st);
        if (WIFEXITED(st) || WIFSIGNALED(st)) _exit(0);
      }
    }
    close(report[1]);
    events_ = report[0];
    shell_ = child;
    if (read(events_, &pid, sizeof pid) != sizeof pid) pid = -1;
    job_ = o.job;
    output_.Start(master_);
  }

  ~AppRun() {
    if (pid > 0) kill(pid, SIGKILL);
    if (shell_ > 0) waitpid(shell_, nullptr, 0);
    output_.Stop();
    close(master_);
    close(slave_);
    if (events_ >= 0) close(events_);
    fs::remove_all(dir);
  }

  std::string Output() { return output_.Text(); }
  std::size_t OutputSize() { return Output().size(); }
  bool Shows(const std::string& s, std::size_t from = 0) {
    return WaitFor([&] { return Output().find(s, from) != std::string::npos; });
  }
  void Type(const std::string& s) { (void)!write(master_, s.data(), s.size()); }
  // Signals the program while it is there; never anything else (kill() with 0 or -1
  // would reach whole groups or every process).
  void Send(int sig) {
    if (pid > 0) kill(pid, sig);
  }
  termios Modes() {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  bool Raw() { return (Modes().c_lflag & ICANON) == 0; }

  // The next change of the program's state as waitpid gives it; false when none comes.
  bool NextState(int& status, std::chrono::milliseconds limit = 10s) {
    if (pid <= 0) return false;
    if (!job_) {
      bool done = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
      if (done) pid = -1;
      return done;
    }
    pollfd p{events_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    if (read(events_, &status, sizeof status) != sizeof status) return false;
    if (WIFEXITED(status) || WIFSIGNALED(status)) pid = -1;
    return true;
  }

  // Files the run left in its working directory.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
  }

  pid_t pid = -1;
  termios before{};
  fs::path dir;

 private:
  [[noreturn]] void Exec(const Options& o) {
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    close(master_);
    // As a shell starts it, whatever the test runner itself ignores.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    if (o.ignored != 0) signal(o.ignored, SIG_IGN);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (o.no_file_size) {
      rlimit limit;
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 0;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (o.term != nullptr) {
      unsetenv("COLORTERM");
      unsetenv("XTERM_VERSION");
      setenv("TERM", o.term, 1);
    } else {
      setenv("COLORTERM", "truecolor", 1);
      setenv("TERM", "xterm-256color", 1);
    }
    execl(TVX_APP_BINARY, TVX_APP_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }

  int master_ = -1, slave_ = -1, events_ = -1;
  pid_t shell_ = -1;
  bool job_ = false;
  tvxtest::PtyOutput output_;
};

// A page waits for its keys once the cursor is shown and nothing more comes.
bool Settled(AppRun& run) {
  for (int k = 0; k < 75; ++k) {
    std::string seen = run.Output();
    std::this_thread::sleep_for(400ms);
    if (run.OutputSize() == seen.size() && seen.rfind("\x1b[?25h") != std::string::npos &&
        seen.rfind("\x1b[?25h") > seen.rfind("\x1b[?25l"))
      return true;
  }
  return false;
}

// The menu waits for its keys once its title moves: keys typed before are flushed.
bool AtTheMenu(AppRun& run, std::size_t from = 0) {
  return WaitFor([&] { return run.Output().find("GeNeRaToR>", from) != std::string::npos; }, 30s);
}

// The text of the output without its escape sequences, to show with a failure.
std::string Visible(const std::string& out) {
  std::string s;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b') {
      std::size_t j = i + 1;
      if (j < out.size() && out[j] == '[') ++j;
      while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7e)) ++j;
      if (j + 1 < out.size() && out[j] == 'H') s += '\n';
      i = j;
    } else if (static_cast<unsigned char>(out[i]) >= 0x20) {
      s += out[i];
    }
  }
  return s.size() > 3000 ? s.substr(s.size() - 3000) : s;
}

// The terminal as it was before the run, the screen's modes given back last.
void ExpectGivenBack(AppRun& run) {
  EXPECT_TRUE(SameModes(run.Modes(), run.before)) << "termios as before the run";
  // The program is stopped or gone by now, but what it wrote last may not be read yet.
  auto ends = [&run] {
    std::string out = run.Output();
    return out.size() >= std::strlen(kCursorBack) &&
           out.compare(out.size() - std::strlen(kCursorBack), std::string::npos, kCursorBack) == 0;
  };
  WaitFor(ends, 2s);
  std::string out = run.Output();
  std::size_t back = out.rfind(kModesBack);
  ASSERT_NE(back, std::string::npos);
  EXPECT_EQ(out.find(kSetUp, back), std::string::npos) << "set up again after the way back";
  EXPECT_EQ(out.compare(out.size() - std::strlen(kCursorBack), std::string::npos, kCursorBack), 0)
      << "the cursor shown last";
}

}  // namespace

TEST(Signals, EveryTerminatingSignalRestoresTheTerminalAndEndsTheRunWithIt) {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,   SIGTRAP,   SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV,  SIGUSR2,   SIGPIPE,
                              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,  SIGVTALRM, SIGPROF,
                              SIGIO,   SIGPWR,  SIGSYS,    SIGRTMIN, SIGRTMAX};
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    AppRun run({});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.Shows(kSetUp));
    ASSERT_FALSE(run.Raw() == false) << "raw while it runs";
    run.Send(sig);
    int status = 0;
    ASSERT_TRUE(run.NextState(status));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    ExpectGivenBack(run);
    EXPECT_TRUE(run.Files().empty());
  }
}

// Sig leaves the run going; a SIGTERM then ends it, the terminal given back.
void ExpectIgnored(AppRun& run, int sig) {
  ASSERT_TRUE(run.Shows(kSetUp));
  run.Send(sig);
  int status = 0;
  EXPECT_FALSE(run.NextState(status, 300ms)) << "ended with status " << status;
  run.Send(SIGTERM);
  ASSERT_TRUE(run.NextState(status));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  ExpectGivenBack(run);
}

TEST(Signals, AFileSizeSignalFromOutsideIsIgnored) {
  AppRun run({});
  ExpectIgnored(run, SIGXFSZ);
}

TEST(Signals, ASignalTheParentIgnoresStaysIgnored) {
  for (int sig : {SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    AppRun::Options o;
    o.ignored = sig;
    AppRun run(o);
    ExpectIgnored(run, sig);
  }
}

TEST(Signals, AStopGivesTheTerminalBackAndAContinueRedrawsThePicture) {
  AppRun run({true, false, ""});
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(run.Shows(kSetUp));
  ASSERT_TRUE(AtTheMenu(run));
  struct {
    const char* what;
    int sig;  // 0: Ctrl-Z typed
  } stops[] = {{"SIGTSTP", SIGTSTP}, {"SIGTTIN", SIGTTIN}, {"SIGTTOU", SIGTTOU}, {"Ctrl-Z", 0}};
  for (const auto& s : stops) {
    SCOPED_TRACE(s.what);
    if (s.sig != 0)
      run.Send(s.sig);
    else
      run.Type("\x1a");
    int status = 0;
    ASSERT_TRUE(run.NextState(status));
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), s.sig != 0 ? s.sig : SIGTSTP);
    ExpectGivenBack(run);

    std::size_t mark = run.OutputSize();
    run.Send(SIGCONT);
    ASSERT_TRUE(run.NextState(status));
    EXPECT_TRUE(WIFCONTINUED(status));
    EXPECT_TRUE(WaitFor([&] { return run.Raw(); })) << "raw again";
    // The modes of the run again, and the whole picture: the screen cleared and the
    // menu drawn from its first row.
    ASSERT_TRUE(run.Shows(kSetUp, mark));
    std::size_t setup = run.Output().find(kSetUp, mark);
    ASSERT_TRUE(run.Shows("\x1b[2J", setup));
    EXPECT_TRUE(run.Shows("\x1b[1;1H", setup));
  }
  // Nothing is lost: the menu still takes its keys and the run ends as it should.
  run.Type("\x1b");
  int status = 0;
  ASSERT_TRUE(run.NextState(status, 15s));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectGivenBack(run);
}

TEST(Signals, AnEscapeTypedBeforeTheStartIsDropped) {
  // Typed while the shell was still starting the program: the start-up flush takes it,
  // also while it waits out its silence in the key decoder.
  AppRun run({false, false, "\x1b"});
  ASSERT_TRUE(run.Shows(kSetUp));
  int status = 0;
  EXPECT_FALSE(run.NextState(status, 5s)) << "the run ended by itself";
  run.Type("\x1b");
  ASSERT_TRUE(run.NextState(status, 15s));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Types a whole coder application from the menu: the first page, no sysop, the third
// page, each once the page waits for its keys. Whether every page came.
bool TypeCoderApplication(AppRun& run) {
  if (!AtTheMenu(run)) return false;
  run.Type("\x1b[B\r");
  if (!Settled(run)) return false;
  // More keys than the type-ahead buffer holds: pasted.
  std::string page1 = "bob\r";
  for (int k = 1; k < 15; ++k) page1 += "x\r";
  run.Type("\x1b[200~" + page1 + "\x1b[201~");
  if (!Settled(run)) return false;
  run.Type("n");
  if (!Settled(run)) return false;
  run.Type("2\r\r\r\r\rn");
  return true;
}

TEST(Signals, AFileSizeLimitFailsTheWriteLikeAFullDisk) {
  AppRun run({false, true, ""});
  ASSERT_TRUE(run.Shows(kSetUp));
  std::ofstream(run.dir / "bφb-cod.tvx", std::ios::binary) << "earlier\r\n";
  ASSERT_TRUE(TypeCoderApplication(run));
  int status = 0;
  ASSERT_TRUE(run.NextState(status, 30s)) << Visible(run.Output());
  ASSERT_TRUE(WIFEXITED(status)) << "killed by " << strsignal(WTERMSIG(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  std::string out = run.Output();
  EXPECT_NE(out.find("Runtime error 101 at 0002:0001."), std::string::npos);
  std::size_t report = out.rfind("Runtime error");
  ASSERT_NE(report, std::string::npos);
  EXPECT_LT(out.rfind(kModesBack), report) << "the terminal given back before the report";
  EXPECT_TRUE(SameModes(run.Modes(), run.before));
  // The earlier file stands as it was, and no temporary file is left beside it.
  EXPECT_EQ(run.Files(), std::vector<std::string>{"bφb-cod.tvx"});
  EXPECT_EQ(tvxtest::Slurp(run.dir / "bφb-cod.tvx"), "earlier\r\n");
}

TEST(Signals, CtrlCBreaksAfterAStrayPasteStartAndAFlood) {
  AppRun run({});
  ASSERT_TRUE(run.Shows(kSetUp));
  ASSERT_TRUE(AtTheMenu(run));
  // The start of a paste that never ends, and a flood behind it: the program reads it
  // all while it runs, so the writes go through.
  std::thread flood([&run] {
    run.Type("\x1b[200~");
    std::string block(4096, 'x');
    for (int k = 0; k < 25; ++k) run.Type(block);
    run.Type("\x03");
  });
  flood.join();
  int status = 0;
  ASSERT_TRUE(run.NextState(status, 10s)) << "Ctrl-C did not end the run";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_TRUE(SameModes(run.Modes(), run.before));
  // The report comes after the way back (the terminal's own modes add the CR).
  EXPECT_TRUE(run.Shows(std::string(kCursorBack) + "^C\r"));
}

TEST(Keys, ASlowPasteArrivesWholeAndItsCtrlZStopsNothing) {
  AppRun run({true, false, ""});
  ASSERT_TRUE(AtTheMenu(run));
  run.Type("\x1b[B\r");  // the coder form
  ASSERT_TRUE(Settled(run));
  // Its first page as one paste over a slow link: 1.5 s from its first byte to its
  // last, a Ctrl-Z byte in its last piece.
  std::string page1 = "bob\r";
  for (int k = 1; k < 15; ++k) page1 += "x\r";
  run.Type("\x1b[200~" + page1.substr(0, 10));
  std::this_thread::sleep_for(750ms);
  run.Type(page1.substr(10, 10));
  std::this_thread::sleep_for(750ms);
  run.Type("\x1a" + page1.substr(20) + "\x1b[201~");
  int status = 0;
  EXPECT_FALSE(run.NextState(status, 500ms)) << "stopped or ended: " << status;
  ASSERT_TRUE(Settled(run));
  run.Type("n");
  ASSERT_TRUE(Settled(run));
  run.Type("2\r\r\r\r\rn");
  // All fifteen answers of the page as pasted, in the application file.
  std::string answers =
      "b\xed"
      "b\r\n";
  for (int k = 1; k < 15; ++k) answers += "x\r\n";
  const fs::path file = run.dir / "x-cod.tvx";
  EXPECT_TRUE(WaitFor([&] { return tvxtest::Slurp(file).size() >= answers.size(); }, 20s))
      << Visible(run.Output());
  EXPECT_EQ(tvxtest::Slurp(file).substr(0, answers.size()), answers);
  EXPECT_FALSE(run.NextState(status, 100ms)) << "stopped or ended: " << status;
}

TEST(Keys, TwoHundredKeysAtTheMenuDoNotHoldUpAnEscapeTypedLater) {
  AppRun run({});
  ASSERT_TRUE(run.Shows(kSetUp));
  ASSERT_TRUE(AtTheMenu(run));
  run.Type(std::string(200, 'x'));
  std::this_thread::sleep_for(2s);
  const std::size_t mark = run.OutputSize();
  const auto escape = std::chrono::steady_clock::now();
  run.Type("\x1b");
  // The exit screen's version line, written once the menu has faded out.
  ASSERT_TRUE(run.Shows("v1.0", mark));
  EXPECT_LT(std::chrono::steady_clock::now() - escape, 1500ms);
  int status = 0;
  ASSERT_TRUE(run.NextState(status, 15s));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Keys, AltChordsAtTheMenuAreNoEscape) {
  AppRun run({});
  ASSERT_TRUE(run.Shows(kSetUp));
  ASSERT_TRUE(AtTheMenu(run));
  for (const char* chord : {"\x1b\x7f", "\x1b,", "\x1b."}) {
    SCOPED_TRACE(chord + 1);
    run.Type(chord);
    int status = 0;
    ASSERT_FALSE(run.NextState(status, 1500ms)) << "ended with status " << status;
  }
  run.Type("\x1b");
  int status = 0;
  ASSERT_TRUE(run.NextState(status, 15s));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Keys, CtrlCWhileA16ColourTerminalIsAskedForItsColoursEndsTheRun) {
  // xterm's own entry has 8 colours: the run asks for the palette and waits for an
  // answer that never comes; the Ctrl-C comes meanwhile.
  AppRun::Options o;
  o.term = "xterm";
  AppRun run(o);
  ASSERT_TRUE(run.Shows(kSetUp));
  run.Type("\x03");
  int status = 0;
  ASSERT_TRUE(run.NextState(status, 10s)) << "the Ctrl-C was lost";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
}
namespace {

// Colours unlike the VGA's, as a terminal with a theme of its own answers for its slots,
// each in a form of its own.
std::string ThemeColour(int n) {
  char colour[40];
  std::snprintf(colour, sizeof colour, "rgb:%04x/%04x/%04x", 0x1234 + 0x0f01 * n,
                0xfedc - 0x0e03 * n, 0x0077 + 0x0808 * n);
  return colour;
}

// Every way out of a run that has set the cursor's colour in a form gives the terminal back
// what it answered at the start: with palette, a 16-colour terminal that answers for its
// slots, their colours (then OSC 104); always the cursor's colour (then OSC 112), each
// after the last the run set, for a terminal that ignores the reset (st keeps the cursor's).
void ExpectEveryWayOutGivesItsColoursBack(bool palette) {
  // No colour the program sets: it sets two hex digits a component.
  const std::string cursor = "rgb:1234/abcd/5678";
  // st answers with BEL whatever ended the question; others as the question ended.
  std::string answer = "\x1b]12;" + cursor + (palette ? "\x1b\\" : "\a"), back;
  for (int n = 0; palette && n < 16; ++n) {
    answer += "\x1b]4;" + std::to_string(n) + ";" + ThemeColour(n) + (n % 2 ? "\x07" : "\x1b\\");
    back += "\x1b]4;" + std::to_string(n) + ";" + ThemeColour(n) + "\x1b\\";
  }
  answer += palette ? "\x1b[?62;22c" : "\x1b[?6c";
  if (palette) back += "\x1b]104\x1b\\";
  const std::string cursor_back = "\x1b]12;" + cursor + "\x1b\\\x1b]112\x1b\\";
  constexpr char kCursorColourSet[] = "\x1b]12;rgb:";
  enum class Way { kEnd, kCtrlC, kSignal, kStop, kRunError };
  struct Case {
    const char* what;
    Way way;
    int sig;
    int code;  // the exit status; with sig, the signal that ends it
  } cases[] = {
      {"an application, then Escape at the menu", Way::kEnd, 0, 0},
      {"Ctrl-Break in the form", Way::kCtrlC, 0, 255},
      {"SIGTERM in the form", Way::kSignal, SIGTERM, 0},
      {"SIGHUP in the form", Way::kSignal, SIGHUP, 0},
      {"a crash in the form", Way::kSignal, SIGSEGV, 0},
      {"a stop in the form, then Ctrl-Break once continued", Way::kStop, 0, 255},
      {"a run-time error after a form", Way::kRunError, 0, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun::Options o;
    o.job = c.way == Way::kStop;
    o.no_file_size = c.way == Way::kRunError;
    // Sixteen colours, so it asks for them; or 256, so it asks whether it keeps 24-bit.
    o.term = palette ? "tvx-nowhere" : "st-256color";
    AppRun run(o);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.Shows("\x1b]12;?\a")) << "the cursor's colour asked";
    ASSERT_TRUE(run.Shows(palette ? "\x1b]4;15;?\a\x1b[c" : "\x1b[c"));
    run.Type(answer);
    if (palette) {
      ASSERT_TRUE(run.Shows("\x1b]4;7;rgb:aa/aa/aa\x1b\\")) << "the palette mode";
    }
    auto expect_back = [&](std::size_t from) {
      // Ctrl-Break and a run-time error write their report after the way back.
      if (c.way == Way::kCtrlC || c.way == Way::kStop || c.way == Way::kRunError) {
        EXPECT_TRUE(
            WaitFor([&] { return run.Output().find("\x1b]112", from) != std::string::npos; }));
        EXPECT_TRUE(SameModes(run.Modes(), run.before));
      } else {
        ExpectGivenBack(run);
      }
      const std::string out = run.Output();
      if (palette) {
        const std::size_t at = out.rfind(back);
        ASSERT_NE(at, std::string::npos) << "the colours given back";
        EXPECT_GE(at, from);
        EXPECT_EQ(out.rfind("\x1b]4;"), at + back.rfind("\x1b]4;")) << "none set after them";
      }
      const std::size_t at = out.rfind(cursor_back);
      ASSERT_NE(at, std::string::npos) << "the cursor's colour given back";
      EXPECT_GE(at, from);
      EXPECT_EQ(out.rfind("\x1b]12;"), at) << "none set after it";
    };
    int status = 0;
    // The coder form's first field, its cursor coloured.
    auto in_the_form = [&](std::size_t from) {
      if (!AtTheMenu(run, from)) return false;
      run.Type("\x1b[B\r");
      return run.Shows(kCursorColourSet, from);
    };
    switch (c.way) {
      case Way::kEnd:
        ASSERT_TRUE(TypeCoderApplication(run));
        // The closing screen's continue prompt, then the menu.
        ASSERT_TRUE(run.Shows("SM\u03b1Sh")) << Visible(run.Output());
        run.Type("\r");
        run.Type("\x1b");
        ASSERT_TRUE(run.NextState(status, 30s)) << Visible(run.Output());
        break;
      case Way::kCtrlC:
        ASSERT_TRUE(in_the_form(0));
        run.Type("\x03");
        ASSERT_TRUE(run.NextState(status, 15s));
        break;
      case Way::kSignal:
        ASSERT_TRUE(in_the_form(0));
        run.Send(c.sig);
        ASSERT_TRUE(run.NextState(status));
        break;
      case Way::kStop: {
        ASSERT_TRUE(in_the_form(0));
        run.Send(SIGTSTP);
        ASSERT_TRUE(run.NextState(status));
        ASSERT_TRUE(WIFSTOPPED(status));
        expect_back(0);
        // Continued: the run's colours set again, and given back again at the end.
        const std::size_t mark = run.OutputSize();
        run.Send(SIGCONT);
        ASSERT_TRUE(run.NextState(status));
        ASSERT_TRUE(run.Shows(kCursorColourSet, mark)) << "the cursor's set again";
        if (palette) {
          ASSERT_TRUE(run.Shows("\x1b]4;7;rgb:aa/aa/aa\x1b\\", mark)) << "set again";
        }
        run.Type("\x03");
        ASSERT_TRUE(run.NextState(status, 15s));
        expect_back(mark);
        break;
      }
      case Way::kRunError:
        ASSERT_TRUE(TypeCoderApplication(run));
        ASSERT_TRUE(run.NextState(status, 30s)) << Visible(run.Output());
        break;
    }
    if (c.sig != 0) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.sig);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.code);
    }
    expect_back(0);
  }
}

}  // namespace

TEST(Signals, EveryWayOutGivesAPaletteTerminalItsColoursAndCursorColourBack) {
  ExpectEveryWayOutGivesItsColoursBack(true);
}

TEST(Signals, EveryWayOutGivesA256ColourTerminalItsCursorColourBack) {
  ExpectEveryWayOutGivesItsColoursBack(false);
}
