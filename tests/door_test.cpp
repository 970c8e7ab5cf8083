// The built program as a board's door: on a pseudo-terminal as a board gives it (no TERM,
// no size), and on a telnet socket handed over in DOOR32.SYS; a whole application typed
// as a board terminal sends it, or as PuTTY does, lands in the spool with its line in
// applications.log; the caller's size is followed; a hang-up ends the run at once, and so
// does the caller's time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "caller.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using tvxtest::Caller;
using tvxtest::Cp;

namespace {

// What the door sends in code page 437 (the default in a door).
constexpr bool kCp437 = true;

std::string Door32(const std::string& comm, int handle, int minutes, const std::string& alias) {
  std::string s;
  for (const std::string& l :
       {comm, std::to_string(handle), std::string("38400"), std::string("Board 2.1"),
        std::string("17"), std::string("Ann Lee"), alias, std::string("20"),
        std::to_string(minutes), std::string("1"), std::string("3")})
    s += l + "\r\n";
  return s;
}

class Door : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvx-door-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    node_ = base_ / "node3";
    spool_ = base_ / "spool";
    fs::create_directory(node_);
    fs::create_directory(spool_);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(base_);
  }

  // Starts the door with the drop file; `connect` sets up the child's descriptors.
  void Start(const std::string& drop, const std::function<void()>& connect,
             const std::vector<std::string>& more = {}) {
    fs::path file = node_ / "door32.sys";
    std::ofstream(file, std::ios::binary) << drop;
    pid_ = fork();
    if (pid_ == 0) {
      connect();
      // As a board starts a door: none of the caller's terminal in the environment.
      unsetenv("TERM");
      unsetenv("COLORTERM");
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      if (ignore_hangup_) signal(SIGHUP, SIG_IGN);
      std::vector<std::string> args{TVX_APP_BINARY, "--door=" + file.string(),
                                    "--spool=" + spool_.string()};
      args.insert(args.end(), more.begin(), more.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(TVX_APP_BINARY, argv.data());
      _exit(127);
    }
  }

  // A pseudo-terminal as a board makes one: the size left at 0x0 unless given. Without
  // controlling, the terminal is only the door's stdin and stdout: no SIGHUP comes when
  // it goes.
  int StartOnPty(const std::string& drop, const std::vector<std::string>& more = {},
                 bool controlling = true, winsize size = {}) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return -1;
    Start(
        drop,
        [&] {
          setsid();
          if (controlling) ioctl(slave, TIOCSCTTY, 0);
          dup2(slave, 0);
          dup2(slave, 1);
          dup2(slave, 2);
          close(master);
          close(slave);
        },
        more);
    close(slave);
    return master;
  }

  // The exit status once the door has ended; -1 when it does not end within limit.
  int Ended(std::chrono::milliseconds limit) {
    int status = -1;
    bool done = Caller::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!done) return -1;
    pid_ = -1;
    return status;
  }

  std::map<std::string, std::string> Spool() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(spool_))
      out[e.path().filename().string()] = tvxtest::Slurp(e.path());
    return out;
  }

  fs::path base_, node_, spool_;
  pid_t pid_ = -1;
  bool ignore_hangup_ = false;
};

// A UTF-8 sequence of three bytes or more, as box drawing and blocks would be; code page
// 437 has no reason to send one.
bool HasLongUtf8(const std::string& s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (b(0) >= 0xE0 && b(0) <= 0xF4 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) return true;
  }
  return false;
}

}  // namespace

TEST_F(Door, ACoderApplicationFromABoardTerminalOnAPty) {
  int master = StartOnPty(Door32("0", 0, 45, "Bob\x1b[2J\r2026\tfake"));
  ASSERT_GE(master, 0);
  {
    Caller c(master, kCp437);
    ASSERT_EQ(tvxtest::TypeCoderApplication(c, {}), "");
    EXPECT_EQ(Spool(), (std::map<std::string, std::string>{
                           {"bφb-cod.tvx", tvxtest::CoderApplicationFile()},
                           {"applications.log", Spool()["applications.log"]}}));
    // The alias from the drop file stays on its one line, its controls written out.
    std::string log = Spool()["applications.log"];
    std::size_t tab = log.find('\t');
    ASSERT_NE(tab, std::string::npos) << log;
    EXPECT_EQ(log.substr(tab), "\t3\tBob\\x1B[2J\\x0D2026\\x09fake\tbφb-cod.tvx\tdoor\t\n");
    EXPECT_EQ(tab, 20u) << log;

    c.Type("k");
    ASSERT_TRUE(Caller::WaitFor([&] { return c.Shows(Cp("CHooSe_aN_oPT¡oN")); }));
    std::this_thread::sleep_for(200ms);
    c.Type("\x1b");
    int status = Ended(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    c.Stop();
    std::string out = c.Raw();
    EXPECT_FALSE(HasLongUtf8(out)) << "UTF-8 sent to a code page 437 terminal";
    // Colours as every board terminal takes them, and no control string to misread.
    std::regex sgr("\x1b\\[([0-9;]*)m"), board("0|0;(1;)?3[0-7];4[0-7]");
    int colours = 0;
    for (std::sregex_iterator i(out.begin(), out.end(), sgr), e; i != e; ++i, ++colours)
      EXPECT_TRUE(std::regex_match((*i)[1].str(), board)) << (*i)[1];
    EXPECT_GT(colours, 10);
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
    EXPECT_EQ(out.find(Cp("CHooSe_aN_oPT¡oN")) == std::string::npos, !kCp437);
  }
  close(master);
}

// A telnet socket, as the board hands it over: the door asks the client for its size and
// terminal type and answers nothing else; the application is typed with the telnet
// commands a client sends among the keys and CR LF for Enter; then the caller drops the
// connection at the menu. A board terminal that names itself has its DEL taken as Delete
// before it ever sent a BS; PuTTY's DEL is Backspace.
struct TelnetCaller {
  const char* what;
  const char* type;  // its terminal-type answer
  tvxtest::CallerKeys keys;
};

class DoorOnTelnet : public Door, public ::testing::WithParamInterface<TelnetCaller> {};

TEST_P(DoorOnTelnet, ACoderApplication) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  constexpr int kHandle = 7;
  Start(Door32("2", kHandle, 45, "Bob"), [&] {
    dup2(sv[1], kHandle);
    int none = open("/dev/null", O_RDWR);
    dup2(none, 0);
    dup2(none, 1);
    close(sv[0]);
  });
  close(sv[1]);
  tvxtest::TelnetClient client(sv[0], GetParam().type);
  Caller c(sv[0], kCp437, [&client](const std::string& in) { return client.Take(in); });
  tvxtest::CallerKeys keys = GetParam().keys;
  keys.enter += "\xff\xf1";  // NOP
  // A size report (the same size) before Down, a data byte 255 after Home.
  keys.down = "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s + keys.down;
  keys.home += "\xff\xff";
  ASSERT_EQ(tvxtest::TypeCoderApplication(c, keys), "");
  EXPECT_EQ(Spool()["bφb-cod.tvx"], tvxtest::CoderApplicationFile());
  EXPECT_FALSE(client.bad_iac()) << "a 255 went out undoubled";
  EXPECT_EQ(client.asked(), "DO 31 DO 24") << "the size and the type, nothing of the board's";

  c.Type("k");
  ASSERT_TRUE(Caller::WaitFor([&] { return c.Shows(Cp("CHooSe_aN_oPT¡oN")); }));
  c.Stop();
  auto dropped = std::chrono::steady_clock::now();
  close(sv[0]);
  int status = Ended(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 2s);
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 129))
      << status;
}

tvxtest::CallerKeys PuttyKeys() {
  tvxtest::CallerKeys k;
  k.enter = "\r\n";
  k.home = "\x1b[1~";
  k.end = "\x1b[4~";
  k.del = "\x1b[3~";
  k.backspace = "\x7f";
  return k;
}

tvxtest::CallerKeys BoardKeys() {
  tvxtest::CallerKeys k;
  k.enter = "\r\n";
  k.backspace_first = false;
  return k;
}

INSTANTIATE_TEST_SUITE_P(Callers, DoorOnTelnet,
                         ::testing::Values(TelnetCaller{"board_terminal", "syncterm", BoardKeys()},
                                           TelnetCaller{"putty", "xterm", PuttyKeys()}),
                         [](const ::testing::TestParamInfo<TelnetCaller>& i) {
                           return std::string(i.param.what);
                         });

// The caller's size: told by NAWS on a socket, the pseudo-terminal's own on a pty. Under
// 80x25 the terminal's notice, and once it fits, the program's picture.
TEST_F(Door, TheCallersSizeOnASocketAndOnAPty) {
  const std::string notice = "Please make the terminal at least 80x25 (it is 80x24)";
  for (bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "a telnet socket" : "a pty");
    int fd = -1;
    std::unique_ptr<tvxtest::TelnetClient> client;
    if (socket) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      Start(Door32("2", 7, 45, "Bob"), [&] {
        dup2(sv[1], 7);
        close(sv[0]);
      });
      close(sv[1]);
      fd = sv[0];
      client = std::make_unique<tvxtest::TelnetClient>(fd, "xterm", 80, 24);
    } else {
      fd = StartOnPty(Door32("0", 0, 45, "Bob"), {}, true, winsize{24, 80, 0, 0});
    }
    ASSERT_GE(fd, 0);
    {
      Caller c(fd, kCp437,
               [&client](const std::string& in) { return client ? client->Take(in) : in; });
      ASSERT_TRUE(Caller::WaitFor([&] { return c.Shows(notice); })) << c.Screen();
      if (socket) {
        client->Resize(80, 25);
      } else {
        winsize fits{25, 80, 0, 0};
        ioctl(fd, TIOCSWINSZ, &fits);
      }
      ASSERT_TRUE(Caller::WaitFor([&] { return c.Shows(Cp("CHooSe_aN_oPT¡oN")); })) << c.Screen();
      EXPECT_FALSE(c.Shows(notice));
      c.Stop();
    }
    close(fd);
    kill(pid_, SIGKILL);
    Ended(10s);
  }
}

// The caller hangs up in the middle of a form: the door ends at once and leaves nothing,
// whether the kernel sends it SIGHUP or the door finds the terminal gone by itself, and
// also where SIGHUP is ignored.
TEST_F(Door, AHangUpMidFormEndsTheRunAndLeavesNothing) {
  const struct {
    const char* what;
    bool controlling, ignore_hangup;
  } cases[] = {
      {"the door's controlling terminal", true, false},
      {"stdin and stdout alone, SIGHUP ignored", false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ignore_hangup_ = k.ignore_hangup;
    int master = StartOnPty(Door32("0", 0, 45, "Bob"), {}, k.controlling);
    ASSERT_GE(master, 0);
    {
      Caller c(master, kCp437);
      ASSERT_TRUE(Caller::WaitFor([&] { return c.Shows(Cp("CHooSe_aN_oPT¡oN")); })) << c.Screen();
      c.Type("\x1b[B");
      std::this_thread::sleep_for(200ms);
      c.Type("\r");
      ASSERT_TRUE(c.PageReady(27, 12)) << c.Screen();
      c.Type("bob\rbob\rAnn");
      std::this_thread::sleep_for(300ms);
      c.Stop();
    }
    auto dropped = std::chrono::steady_clock::now();
    close(master);
    int status = Ended(2s);
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, 2s);
    if (k.ignore_hangup)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 129) << status;
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    EXPECT_TRUE(Spool().empty()) << "no file, no temporary file";
  }
}

// When the caller's time is up the run ends as after Ctrl-Break, with one line.
TEST_F(Door, TheCallersTimeRunsOut) {
  int master = StartOnPty(Door32("0", 0, 0, "Bob"));
  ASSERT_GE(master, 0);
  Caller c(master, kCp437);
  int status = Ended(10s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 124) << status;
  const std::string line = "Your time on the board is up.";
  ASSERT_TRUE(Caller::WaitFor([&] { return c.Raw().find(line) != std::string::npos; }, 2s));
  // After the way back, where the pty's own output modes turn its LF into CR LF.
  std::string out = c.Raw();
  EXPECT_EQ(out.substr(out.rfind("\x1b[?25h")), "\x1b[?25h" + line + "\r\r\n");
  c.Stop();
  close(master);
}
