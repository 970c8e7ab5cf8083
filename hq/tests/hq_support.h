// What the headquarters' tests share: the real program started on a free loopback port
// against a real store (a SQLite file, or a PostgreSQL server started here), a real HTTP
// client, and application files written by the program itself on its headless front end.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tvx_app.h"
#include "console/headless.h"
#include "console/run.h"

namespace hqtest {

namespace fs = std::filesystem;
using namespace std::string_literals;

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline fs::path TempDir(const char* what) {
  std::string t = "/tmp/tvx-hq-"s + what + "-XXXXXX";
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  return t;
}

inline std::string Percent(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

// In a forked child: becomes the program argv names, or ends with 127.
[[noreturn]] inline void Exec(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// Runs a program with stdin text; its exit code and standard output (and, given `err`,
// its standard error).
inline int RunProgram(const std::vector<std::string>& argv, const std::string& input,
                      std::string& out, std::string* err = nullptr) {
  int in[2], o[2];
  if (pipe(in) != 0 || pipe(o) != 0) return -1;
  char err_file[] = "/tmp/tvx-hq-stderr-XXXXXX";
  const int e = err ? mkstemp(err_file) : -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(o[1], 1);
    if (e >= 0) dup2(e, 2);
    close(in[1]);
    close(o[0]);
    Exec(argv);
  }
  close(in[0]);
  close(o[1]);
  if (write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(o[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(o[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (e >= 0) {
    *err = Slurp(err_file);
    close(e);
    unlink(err_file);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server's clock as a test moves it: tvx-hq serve reads the time from the file that
// TVX_HQ_TEST_CLOCK names (a hook for tests only; without the variable it reads the
// system's clock). Starts at the top of an hour, so that an hour's counters hold still.
class TestClock {
 public:
  TestClock() : dir_(TempDir("clock")) { Set(1767225600); }
  ~TestClock() { fs::remove_all(dir_); }
  void Set(std::int64_t t) {
    now_ = t;
    const fs::path part = dir_ / "part";
    std::ofstream(part) << t << "\n";
    fs::rename(part, file());  // a reader sees the old time or the new, never half
  }
  void Advance(std::int64_t seconds) { Set(now_ + seconds); }
  std::int64_t now() const { return now_; }
  fs::path file() const { return dir_ / "now"; }

 private:
  fs::path dir_;
  std::int64_t now_ = 0;
};

// One tvx-hq serve, stopped with SIGTERM when it goes. Its standard error goes to a file
// of its own (log()).
class Server {
 public:
  Server(const std::string& db, std::vector<std::string> more = {},
         const TestClock* clock = nullptr)
      : Server(Start(db, std::move(more), clock)) {
    Wait();
  }
  // Started, not yet listening: Wait() for that.
  struct Started {
    pid_t pid;
    int out;
    fs::path log_dir;
  };
  static Started Start(const std::string& db, std::vector<std::string> more = {},
                       const TestClock* clock = nullptr) {
    std::vector<std::string> argv = {TVX_HQ_BINARY, "serve",   "--listen=127.0.0.1:0",
                                     "--db=" + db,  "--site=", "--trust-proxy=127.0.0.1"};
    argv.insert(argv.end(), more.begin(), more.end());
    const fs::path log_dir = TempDir("log");
    int o[2];
    if (pipe(o) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      dup2(o[1], 1);
      close(o[0]);
      int err = open((log_dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(err, 2);
      if (clock) setenv("TVX_HQ_TEST_CLOCK", clock->file().c_str(), 1);
      Exec(argv);
    }
    close(o[1]);
    return {pid, o[0], log_dir};
  }
  explicit Server(Started s) : pid_(s.pid), out_(s.out), log_dir_(s.log_dir) {}
  Server(const Server&) = delete;
  // Waits for "listening on ...".
  void Wait() {
    std::string line;
    pollfd p{out_, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 60000) == 1) {
      char c[256];
      ssize_t n = read(out_, c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<std::size_t>(n));
    }
    close(out_);
    out_ = -1;
    std::size_t colon = line.rfind(':');
    if (line.find("listening on") == std::string::npos || colon == std::string::npos)
      throw std::runtime_error("tvx-hq did not start: " + line + log());
    port_ = std::atoi(line.c_str() + colon + 1);
  }
  ~Server() {
    Stop();
    if (out_ >= 0) close(out_);
    fs::remove_all(log_dir_);
  }
  // SIGTERM; its exit code (-1 when it did not exit of itself).
  int Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // Ends it at once, as a power cut or the OOM killer would.
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  int port() const { return port_; }
  std::string log() const { return Slurp(log_dir_ / "stderr"); }
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60);
    return c;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  fs::path log_dir_;
  int port_ = 0;
  int status_ = 0;
};

// How many of an event the log has: its lines, and those it said it dropped.
inline int Events(const std::string& log, const std::string& event) {
  int n = 0;
  const std::string tag = "event=" + event;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(tag);
    const std::size_t end = at + tag.size();
    if (at == std::string::npos || (end != line.size() && line[end] != ' ')) continue;
    ++n;
    const std::size_t d = line.find(" dropped=");
    if (d != std::string::npos) n += std::atoi(line.c_str() + d + 9);
  }
  return n;
}

// A sender of its own for each test, through the trusted proxy's header.
inline httplib::Headers From(const std::string& addr) { return {{"X-Forwarded-For", addr}}; }

inline httplib::Result Send(const Server& s, const std::string& name, const std::string& bytes,
                            const std::string& addr) {
  return s.Client().Post(("/api/applications?name=" + Percent(name)).c_str(), From(addr), bytes,
                         "application/octet-stream");
}

inline std::string Between(const std::string& s, const std::string& a, const std::string& b) {
  std::size_t i = s.find(a);
  if (i == std::string::npos) return {};
  i += a.size();
  return s.substr(i, s.find(b, i) - i);
}

// A reviewer's browser: its cookies, and the form token of the last page.
struct Reviewer {
  Reviewer(const Server& server, std::string from, std::string c = "")
      : s(server), addr(std::move(from)), cookie(std::move(c)) {}
  const Server& s;
  std::string addr;
  std::string cookie;
  std::string csrf;

  httplib::Headers Headers() const {
    httplib::Headers h = From(addr);
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    return h;
  }
  void Keep(const httplib::Result& r) {
    for (auto it = r->headers.find("Set-Cookie");
         it != r->headers.end() && it->first == "Set-Cookie"; ++it)
      cookie = it->second.substr(0, it->second.find(';'));
    std::string t = Between(r->body, "name=\"csrf\" value=\"", "\"");
    if (!t.empty()) csrf = t;
  }
  // The login page and its form sent; the answer to the form.
  httplib::Result LogIn(const std::string& user, const std::string& password) {
    httplib::Result page = s.Client().Get("/hq/login", Headers());
    Keep(page);
    httplib::Result r =
        s.Client().Post("/hq/login", Headers(),
                        httplib::Params{{"user", user}, {"password", password}, {"csrf", csrf}});
    Keep(r);
    return r;
  }
  httplib::Result Get(const std::string& path) {
    httplib::Result r = s.Client().Get(path.c_str(), Headers());
    if (r && r->status == 200) Keep(r);
    return r;
  }
  httplib::Result Post(const std::string& path, const httplib::Params& form) {
    return s.Client().Post(path.c_str(), Headers(), form);
  }
};

// The program typing whole applications on its headless front end, in dir; the files it
// leaves there by name (as on disk).
inline std::map<std::string, std::string> Written(const fs::path& dir, const std::string& keys) {
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  console::Headless fe(keys + "\x1b");
  console::Run(fe, TVX_APP);
  fs::current_path(home);
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename()] = Slurp(e.path());
  return files;
}

// The file with line n (1-based) replaced.
inline std::string WithLine(std::string b, int n, const std::string& line) {
  std::size_t at = 0;
  for (int i = 1; i < n; ++i) at = b.find("\r\n", at) + 2;
  return b.replace(at, b.find("\r\n", at) - at, line);
}

inline const std::string kDown("\0P", 2), kRight("\0M", 2);
inline const std::string kToCoder = kDown + "\r";
inline std::string Personal(const std::string& alias, const std::string& short_handle,
                            const std::string& real_name) {
  return alias + "\r" + short_handle + "\r" + real_name +
         "\rTLX, ABC\rcoder\r12\r31\r75\r+1 555 0100\r\r12 Main St\r c/o Lee \rx@y.z\rOslo\r7\r";
}
// No sysop, boxes Space, Escape, "x", other language not ticked, doors "y"; then a key
// for the closing screen.
inline const std::string kCoderPlain = "n5\r \x1bx\ryk";
// A sysop, an arrow in the first box, the other language ticked.
inline const std::string kCoderSysop =
    "YNight Owl BBS\r2\r555-0199\r555-0198\rsecret\r5\r" + kRight + "  pascal\rNk";
inline const std::string kBoardBoth =
    "  Night Owl BBS\r2\r555-0199\r555-0198\rsecret\r3\rYTLX\rFidoNet\rk";

// Every application kind the forms write, with what an attacker would type in the answers.
inline const std::map<std::string, std::string>& RealApplications() {
  // Typed once, whichever thread asks first; the others wait for it.
  static const std::map<std::string, std::string> files = [] {
    const fs::path dir = TempDir("apps");
    // The menu keeps its item after an application: the next of the same form is Enter.
    auto typed = Written(
        dir, kToCoder + Personal("bob", "bob", "<script>x</script>") + kCoderPlain + "\r" +
                 Personal("';DROP TABLE users;--", "a/b", "Ann Lee") + kCoderSysop + kRight + "\r" +
                 Personal("=1+2", "", "@SUM(A1)") + kBoardBoth + "\r" +
                 Personal("Zz zzzz zzzzzzzz zzzzzzz", "c:\\", "\" onclick=\"x") + kBoardBoth);
    fs::remove_all(dir);
    return typed;
  }();
  return files;
}

class Hq : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir("sqlite");
    db_ = (dir_ / "hq.sqlite").string();
    std::string out;
    ASSERT_EQ(
        RunProgram({TVX_HQ_BINARY, "adduser", "reviewer", "--db=" + db_}, "right pass\n", out), 0)
        << out;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string db_;
};

// PostgreSQL as Debian installs it, started here on a socket of its own.
class Postgres {
 public:
  Postgres() {
    const std::string bin = TVX_PG_BIN;
    if (!fs::exists(bin + "/postgres")) {
      skip_ = "PostgreSQL is not installed (Debian package postgresql)";
      return;
    }
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid == 0) {
      passwd* pw = getpwnam("postgres");
      if (!pw) {
        skip_ = "running as root and there is no postgres user to run the server";
        return;
      }
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    }
    dir_ = TempDir("pg");
    if (chown(dir_.c_str(), uid, gid) != 0) throw std::runtime_error("chown");
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    close(s);
    auto as_user = [&](std::vector<std::string> argv) {
      std::vector<std::string> full;
      if (getuid() == 0)
        full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                "--regid=" + std::to_string(gid), "--clear-groups", "--"};
      full.insert(full.end(), argv.begin(), argv.end());
      return full;
    };
    std::string out;
    if (RunProgram(as_user({bin + "/initdb", "-D", (dir_ / "data").string(), "-U", "postgres",
                            "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8"}),
                   "", out) != 0)
      throw std::runtime_error("initdb failed: " + out);
    uid_ = uid;
    gid_ = gid;
    Start();
  }
  ~Postgres() {
    Stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // The server stopped (a fast shutdown), and started again on its data.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  void Start() {
    std::vector<std::string> argv = {
        TVX_PG_BIN "/postgres", "-D", (dir_ / "data").string(), "-k", dir_.string(), "-p",
        std::to_string(port_),  "-c", "listen_addresses=",      "-c", "fsync=off"};
    if (getuid() == 0)
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                 "--regid=" + std::to_string(gid_), "--clear-groups", "--"});
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      Exec(argv);
    }
    // Waits for the server, asking it again until it answers.
    for (int i = 0; i < 600 && PQping(Uri().c_str()) != PQPING_OK; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (PQping(Uri().c_str()) != PQPING_OK) throw std::runtime_error("postgres did not start");
  }
  std::string Uri() const {
    return "postgresql:///postgres?host=" + dir_.string() + "&port=" + std::to_string(port_) +
           "&user=postgres";
  }
  const std::string& skip() const { return skip_; }

 private:
  std::string skip_;
  fs::path dir_;
  int port_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
};

}  // namespace hqtest
