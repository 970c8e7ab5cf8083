// The recipe for remote callers, with Debian's own OpenSSH server: a server of the test's
// own on 127.0.0.1 (a free port, its own host key and config, a Match User block with
// ForceCommand), an ssh client on a pseudo-terminal typing a whole coder application,
// and the file in the spool byte for byte, its line in applications.log naming the user
// and the address the call came from.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "caller.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvxtest::Caller;
using tvxtest::Cp;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSsh = "/usr/bin/ssh";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";

pid_t Spawn(const std::vector<std::string>& args, int out_fd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    int none = open("/dev/null", O_RDWR);
    dup2(none, 0);
    dup2(out_fd >= 0 ? out_fd : none, 1);
    dup2(out_fd >= 0 ? out_fd : none, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int RunQuietly(const std::vector<std::string>& args) {
  pid_t pid = Spawn(args);
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A port nobody listens on just now.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(s);
    return -1;
  }
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

class Ssh : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {kSshd, kSsh, kKeygen})
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    char tmpl[] = "/tmp/tvx-ssh-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    spool_ = dir_ / "spool";
    fs::create_directory(spool_);
    // As root, sshd wants its privilege separation folder, which the Debian package
    // makes when its own service starts.
    if (geteuid() == 0 && !fs::exists("/run/sshd")) {
      fs::create_directories("/run/sshd");
      fs::permissions("/run/sshd", fs::perms(0755));
    }
    ASSERT_EQ(
        RunQuietly({kKeygen, "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "host").string()}), 0);
    ASSERT_EQ(
        RunQuietly({kKeygen, "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "caller").string()}),
        0);
    fs::copy_file(dir_ / "caller.pub", dir_ / "authorized_keys");
    user_ = getpwuid(geteuid())->pw_name;
  }
  void TearDown() override {
    for (pid_t* p : {&client_, &sshd_})
      if (*p > 0) {
        kill(*p, SIGTERM);
        waitpid(*p, nullptr, 0);
      }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The server, listening on 127.0.0.1 alone; false when it would not start.
  bool StartServer() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort();
      std::ofstream(dir_ / "sshd_config")
          << "Port " << port_ << "\n"
          << "ListenAddress 127.0.0.1\n"
          << "HostKey " << (dir_ / "host").string() << "\n"
          << "PidFile none\n"
          << "UsePAM no\n"
          << "StrictModes no\n"
          << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
          << "PubkeyAuthentication yes\n"
          << "PasswordAuthentication no\n"
          << "KbdInteractiveAuthentication no\n"
          << "PermitRootLogin prohibit-password\n"
          << "PrintMotd no\n"
          << "PrintLastLog no\n"
          // The recipe of the man page.
          << "Match User " << user_ << "\n"
          << "    ForceCommand " << TVX_APP_BINARY << " --spool=" << spool_.string() << "\n"
          << "    AllowTcpForwarding no\n"
          << "    X11Forwarding no\n"
          << "    AllowAgentForwarding no\n"
          << "    PermitTunnel no\n";
      int log[2];
      if (pipe(log) != 0) return false;
      sshd_ = Spawn({kSshd, "-D", "-e", "-f", (dir_ / "sshd_config").string()}, log[1]);
      close(log[1]);
      std::string said;
      auto end = std::chrono::steady_clock::now() + 20s;
      bool listening = false;
      while (std::chrono::steady_clock::now() < end && !listening) {
        pollfd p{log[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[1024];
        ssize_t n = read(log[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<std::size_t>(n));
        listening = said.find("Server listening on 127.0.0.1 port " + std::to_string(port_)) !=
                    std::string::npos;
      }
      // The server's log goes on into the pipe; nobody reads it from here on.
      fcntl(log[0], F_SETFL, O_NONBLOCK);
      log_ = log[0];
      if (listening) return true;
      kill(sshd_, SIGTERM);
      waitpid(sshd_, nullptr, 0);
      sshd_ = -1;
      close(log_);
      server_said_ = said;
    }
    return false;
  }

  // An ssh client on a pseudo-terminal of 80x25, as a person starts it.
  int StartClient() {
    int master = -1, slave = -1;
    winsize ws{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return -1;
    client_ = fork();
    if (client_ == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
      close(slave);
      setenv("TERM", "xterm-256color", 1);
      unsetenv("LANG");
      unsetenv("LC_ALL");
      std::string port = std::to_string(port_), key = (dir_ / "caller").string();
      execl(kSsh, kSsh, "-tt", "-F", "/dev/null", "-i", key.c_str(), "-o", "IdentitiesOnly=yes",
            "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
            "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p", port.c_str(),
            (user_ + "@127.0.0.1").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(slave);
    return master;
  }

  fs::path dir_, spool_;
  std::string user_, server_said_;
  int port_ = -1, log_ = -1;
  pid_t sshd_ = -1, client_ = -1;
};

}  // namespace

TEST_F(Ssh, ACoderApplicationOverTheForcedCommand) {
  ASSERT_TRUE(StartServer()) << server_said_;
  int master = StartClient();
  ASSERT_GE(master, 0);
  {
    // An xterm-like terminal, in UTF-8: its own Delete, End and Backspace.
    Caller c(master, false);
    tvxtest::CallerKeys keys;
    keys.end = "\x1b[F";
    keys.del = "\x1b[3~";
    keys.backspace = "\x7f";
    keys.e_acute = "\xc3\xa9";
    ASSERT_EQ(tvxtest::TypeCoderApplication(c, keys), "");
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(spool_))
      files[e.path().filename().string()] = tvxtest::Slurp(e.path());
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"bφb-cod.tvx", tvxtest::CoderApplicationFile()},
                         {"applications.log", files["applications.log"]}}));
    // No node, the user the login ran as, and the client's end of SSH_CONNECTION.
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::regex line("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\t\t" +
                          std::string(pw->pw_name) +
                          "\tbφb-cod\\.tvx\tssh\t127\\.0\\.0\\.1 [0-9]+\n");
    EXPECT_TRUE(std::regex_match(files["applications.log"], line)) << files["applications.log"];

    c.Type("k");
    ASSERT_TRUE(Caller::WaitFor([&] { return c.Shows(Cp("CHooSe_aN_oPT¡oN")); })) << c.Screen();
    std::this_thread::sleep_for(200ms);
    c.Type("\x1b");
    // The program's exit status comes back through ssh.
    int status = -1;
    ASSERT_TRUE(Caller::WaitFor([&] { return waitpid(client_, &status, WNOHANG) == client_; }));
    client_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    c.Stop();
  }
  close(master);
}
