// The telnet service as a group without a board runs it: Debian's inetd (openbsd-inetd,
// a config of the test's own on a free loopback port, in the foreground) starts
// tvx-app --telnet on each connection, and Debian's telnet client in a pseudo-terminal
// types a whole coder application with PuTTY's keys in code page 437 (DEL for Backspace):
// the file lands in the spool byte for byte, its line in applications.log naming the
// caller's address; Escape at the menu ends the call and the client sees it closed. A
// caller who drops the call mid-form ends the program at once, with nothing left; and a
// standard input that is no caller's connection gets one line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "caller.h"
#include "support.h"

namespace fs = std::filesystem;
using tvxtest::Caller;
using tvxtest::Cp;

namespace {

constexpr const char* kInetd = "/usr/sbin/inetd";
constexpr const char* kTelnet = "/usr/bin/telnet";

// A loopback port nobody listens on just now.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Someone listens on 127.0.0.1:port, as the kernel's table says (no connection made: one
// would start the service).
bool Listening(int port) {
  std::ifstream tcp("/proc/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string line;
  while (std::getline(tcp, line)) {
    std::istringstream words(line);
    std::string slot, address, remote, state;
    words >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;
  }
  return false;
}

class TelnetService : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {kInetd, kTelnet})
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    char tmpl[] = "/tmp/tvx-telnet-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    spool_ = dir_ / "spool";
    fs::create_directory(spool_);
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    const std::string user = getpwuid(geteuid())->pw_name;
    std::ofstream(dir_ / "inetd.conf")
        << "127.0.0.1:" << port_ << " stream tcp nowait " << user << " " << TVX_APP_BINARY
        << " tvx-app --telnet --spool=" << spool_.string() << "\n";
    inetd_ = fork();
    if (inetd_ == 0) {
      int log = open((dir_ / "inetd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      execl(kInetd, kInetd, "-d", "-i", (dir_ / "inetd.conf").c_str(), nullptr);
      _exit(127);
    }
    ASSERT_TRUE(Caller::WaitFor([&] { return Listening(port_); }))
        << tvxtest::Slurp(dir_ / "inetd.log");
  }
  void TearDown() override {
    for (pid_t* p : {&client_, &inetd_})
      if (*p > 0) {
        kill(*p, SIGTERM);
        waitpid(*p, nullptr, 0);
      }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The telnet client on a pseudo-terminal of 80x25, as in a terminal set for code page
  // 437; the master end.
  int StartClient() {
    winsize size{25, 80, 0, 0};
    int master = -1;
    client_ = forkpty(&master, nullptr, nullptr, &size);
    if (client_ == 0) {
      setenv("TERM", "xterm", 1);
      const std::string port = std::to_string(port_);
      execl(kTelnet, kTelnet, "-8", "127.0.0.1", port.c_str(), nullptr);
      _exit(127);
    }
    return client_ > 0 ? master : -1;
  }

  // The programs inetd has started and that still run.
  std::vector<pid_t> Served() const {
    std::vector<pid_t> out;
    std::ifstream children("/proc/" + std::to_string(inetd_) + "/task/" + std::to_string(inetd_) +
                           "/children");
    for (pid_t p; children >> p;) out.push_back(p);
    return out;
  }

  fs::path dir_, spool_;
  int port_ = -1;
  pid_t inetd_ = -1, client_ = -1;
};

}  // namespace

TEST_F(TelnetService, ACoderApplicationUnderInetd) {
  int master = StartClient();
  ASSERT_GE(master, 0);
  {
    Caller c(master, true);
    tvxtest::CallerKeys keys;
    keys.home = "\x1b[1~";
    keys.end = "\x1b[4~";
    keys.del = "\x1b[3~";
    keys.backspace = "\x7f";
    ASSERT_EQ(tvxtest::TypeCoderApplication(c, keys), "");
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(spool_))
      files[e.path().filename().string()] = tvxtest::Slurp(e.path());
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"bφb-cod.tvx", tvxtest::CoderApplicationFile()},
                         {"applications.log", files["applications.log"]}}));
    // No node, no alias: the caller is known by the address the call came from.
    const std::regex line(
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\t\t\tbφb-cod\\.tvx\ttelnet\t"
        "127\\.0\\.0\\.1 [0-9]+\n");
    EXPECT_TRUE(std::regex_match(files["applications.log"], line)) << files["applications.log"];

    c.Type("k");
    ASSERT_TRUE(Caller::WaitFor([&] { return c.Shows(Cp("CHooSe_aN_oPT¡oN")); })) << c.Screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.Type("\x1b");
    // The run's end closes the connection, and the client says so and ends.
    int status = -1;
    ASSERT_TRUE(Caller::WaitFor([&] { return waitpid(client_, &status, WNOHANG) == client_; }))
        << c.Screen();
    client_ = -1;
    EXPECT_NE(c.Raw().find("Connection closed by foreign host."), std::string::npos);
    c.Stop();
  }
  close(master);
}

TEST_F(TelnetService, AHangUpMidFormEndsTheRunAtOnce) {
  int master = StartClient();
  ASSERT_GE(master, 0);
  {
    Caller c(master, true);
    ASSERT_TRUE(Caller::WaitFor([&] { return c.Shows(Cp("CHooSe_aN_oPT¡oN")); })) << c.Screen();
    c.Type("\x1b[B");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.Type("\r");
    ASSERT_TRUE(c.PageReady(27, 12)) << c.Screen();
    c.Type("bob\rbob\rAnn");
    ASSERT_TRUE(c.Taken());
    c.Stop();
  }
  ASSERT_EQ(Served().size(), 1u);
  // The client killed: its end of the connection closed by the kernel, as a dropped call.
  kill(client_, SIGKILL);
  waitpid(client_, nullptr, 0);
  client_ = -1;
  const auto dropped = std::chrono::steady_clock::now();
  EXPECT_TRUE(Caller::WaitFor([&] { return Served().empty(); }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, std::chrono::seconds(2));
  EXPECT_TRUE(fs::is_empty(spool_)) << "no file, no temporary file, no log line";
  close(master);
}

// Started by hand on what is not a caller's connection: one line, exit 1, nothing sent.
TEST(TelnetOption, StandardInputMustBeACallersConnection) {
  int listening = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listening, 4), 0);
  const struct {
    const char* what;
    int in;
    std::string says;
  } cases[] = {
      {"a file", open("/dev/null", O_RDONLY), "not an open socket"},
      {"a listening socket", listening, "a listening socket, not a caller's connection"},
  };
  char tmpl[] = "/tmp/tvx-telnet-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(k.in, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execl(TVX_APP_BINARY, TVX_APP_BINARY, "--telnet", ("--spool=" + dir.string()).c_str(),
            nullptr);
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    auto drain = [](int fd) {
      std::string s;
      char buf[512];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<std::size_t>(n));
      close(fd);
      return s;
    };
    const std::string said = drain(out[0]), complained = drain(err[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(said, "");
    EXPECT_EQ(complained, "tvx-app: --telnet: standard input is " + k.says + "\n");
    close(k.in);
  }
  fs::remove_all(dir);
}
