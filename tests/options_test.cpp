// The programs' command lines, run as a user runs them: the real binaries, with stdin
// from /dev/null and stdout and stderr into pipes, so no terminal anywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

using tvxtest::Slurp;

namespace {

struct Result {
  int code = -1;  // exit code, or -1 when it did not exit
  std::string out, err;
};

// Runs binary with args; stdout goes to a pipe, or to /dev/full when full_stdout.
Result Launch(const std::string& binary, const std::vector<std::string>& args,
              bool full_stdout = false) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = full_stdout ? ::open("/dev/full", O_WRONLY) : out_pipe[1];
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // Never a window on the user's desktop.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Result r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  return r;
}

// Runs binary with args on a fresh pseudo-terminal (stdin, stdout and stderr); returns
// what it wrote there and leaves the terminal's modes after the run in after.
Result LaunchInTerminal(const std::string& binary, const std::vector<std::string>& args,
                        termios& before, termios& after) {
  Result r;
  int master = -1, slave = -1;
  winsize size{25, 80, 0, 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return r;
  ::tcgetattr(slave, &before);
  pid_t pid = ::fork();
  // Never let a failed fork turn the kill below into one for every process.
  if (pid < 0) {
    ::close(master);
    ::close(slave);
    return r;
  }
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(master);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("TERM", "xterm-256color", 1);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  // Read as it comes, so a long text cannot fill the terminal; a program that starts its
  // screen instead is stopped at its first escape sequence.
  int status = 0;
  char buf[4096];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) r.out.append(buf, static_cast<std::size_t>(n));
    }
    if (r.out.find('\x1b') != std::string::npos) ::kill(pid, SIGKILL);
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  ::tcgetattr(slave, &after);
  ::close(slave);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
    r.out.append(buf, static_cast<std::size_t>(n));
  ::close(master);
  return r;
}

struct Program {
  const char* name;
  std::string binary;
};

std::vector<Program> Programs() {
  std::vector<Program> p{{"tvx-app", TVX_APP_BINARY}};
#ifdef TVX_WINDOW_BINARY
  p.push_back({"tvx-app-window", TVX_WINDOW_BINARY});
#endif
  return p;
}

enum class Err { kNone, kOneLine, kAny };

struct Case {
  const char* program;  // nullptr: every program
  std::vector<std::string> args;
  int code;
  const char* out;  // what stdout holds ("" : nothing at all)
  Err err;
  const char* err_has;  // what stderr holds, "" for no check beyond err
};

const Case kCases[] = {
    // Help and version: on stdout, nothing on stderr, exit 0.
    {nullptr, {"--help"}, 0, "Usage: %s [OPTION]...", Err::kNone, ""},
    {nullptr, {"-h"}, 0, "Usage: %s [OPTION]...", Err::kNone, ""},
    {nullptr, {"--version"}, 0, "%s 1.", Err::kNone, ""},
    {nullptr, {"-V"}, 0, "%s 1.", Err::kNone, ""},
    {nullptr, {"--vers"}, 0, "%s 1.", Err::kNone, ""},              // a unique abbreviation
    {nullptr, {"--help", "--bogus"}, 0, "Usage:", Err::kNone, ""},  // the first one acts
    // A command line the programs do not take: one line on stderr, exit 2.
    {nullptr, {"--bogus"}, 2, "", Err::kOneLine, "%s: unrecognized option '--bogus'"},
    {nullptr, {"--bogus=1"}, 2, "", Err::kOneLine, "unrecognized option '--bogus'"},
    {nullptr, {"-x"}, 2, "", Err::kOneLine, "%s: invalid option -- 'x'"},
    {nullptr, {"-hx"}, 0, "Usage:", Err::kNone, ""},
    {nullptr, {"-xh"}, 2, "", Err::kOneLine, "invalid option -- 'x'"},
    {nullptr, {"--help=yes"}, 2, "", Err::kOneLine, "'--help' takes no value"},
    {nullptr, {"--version=2"}, 2, "", Err::kOneLine, "'--version' takes no value"},
    {nullptr, {"--reduced-motion=1"}, 2, "", Err::kOneLine, "'--reduced-motion' takes no value"},
    {nullptr, {"stray"}, 2, "", Err::kOneLine, "unexpected argument 'stray'"},
    {nullptr, {"--", "--help"}, 2, "", Err::kOneLine, "unexpected argument '--help'"},
    {nullptr, {"-"}, 2, "", Err::kOneLine, "unexpected argument '-'"},
    {nullptr, {"--bogus"}, 2, "", Err::kOneLine, "try '%s --help'"},
    {"tvx-app", {"--colors=bad"}, 2, "", Err::kOneLine, "--colors takes 16, 256, 24bit or palette"},
    {"tvx-app", {"--colors="}, 2, "", Err::kOneLine, "--colors takes"},
    {"tvx-app", {"--colors=24BIT"}, 2, "", Err::kOneLine, "not '24BIT'"},
    {"tvx-app", {"--colors"}, 2, "", Err::kOneLine, "option '--colors' requires a value"},
    {"tvx-app", {"--charset=latin1"}, 2, "", Err::kOneLine, "--charset takes utf-8 or cp437"},
    {"tvx-app", {"--charset=UTF-8"}, 2, "", Err::kOneLine, "not 'UTF-8'"},
    {"tvx-app-window", {"--charset=cp437"}, 2, "", Err::kOneLine, "unrecognized option"},
    {"tvx-app", {"--scale=2"}, 2, "", Err::kOneLine, "unrecognized option '--scale'"},
    {"tvx-app-window", {"--colors=16"}, 2, "", Err::kOneLine, "unrecognized option '--colors'"},
    {"tvx-app", {"--dir="}, 2, "", Err::kOneLine, "--dir takes a folder, not ''"},
    {"tvx-app", {"--spool="}, 2, "", Err::kOneLine, "--spool takes a folder"},
    {"tvx-app", {"--door="}, 2, "", Err::kOneLine, "--door takes a drop file"},
    {"tvx-app",
     {"--dir=/tmp", "--spool=/tmp"},
     2,
     "",
     Err::kOneLine,
     "--dir cannot go with --spool"},
    {"tvx-app",
     {"--dir=/tmp", "--door=DOOR32.SYS"},
     2,
     "",
     Err::kOneLine,
     "--dir cannot go with --door"},
    // A folder it cannot write into is named before anything is drawn.
    {"tvx-app",
     {"--spool=/nonexistent/spool"},
     2,
     "",
     Err::kOneLine,
     "tvx-app: spool /nonexistent/spool: No such file or directory"},
    {"tvx-app",
     {"--dir=/etc/passwd"},
     2,
     "",
     Err::kOneLine,
     "tvx-app: --dir /etc/passwd: not a directory"},
    {"tvx-app", {"--spool=/proc/self"}, 2, "", Err::kOneLine, "/proc/self: not writable"},
    {"tvx-app",
     {"--door=/nonexistent/DOOR32.SYS"},
     2,
     "",
     Err::kOneLine,
     "tvx-app: /nonexistent/DOOR32.SYS: cannot read: No such file or directory"},
    {"tvx-app-window",
     {"--scale=0"},
     2,
     "",
     Err::kOneLine,
     "--scale takes a whole number from 1 to 16"},
    {"tvx-app-window", {"--scale=17"}, 2, "", Err::kOneLine, "not '17'"},
    {"tvx-app-window", {"--scale=-1"}, 2, "", Err::kOneLine, "--scale takes"},
    {"tvx-app-window", {"--scale=2x"}, 2, "", Err::kOneLine, "--scale takes"},
    {"tvx-app-window", {"--scale= 2"}, 2, "", Err::kOneLine, "--scale takes"},
    {"tvx-app-window", {"--scale=4294967298"}, 2, "", Err::kOneLine, "--scale takes"},
    {"tvx-app-window", {"--scale"}, 2, "", Err::kOneLine, "'--scale' requires a value"},
    {"tvx-app-window", {"--font="}, 2, "", Err::kOneLine, "--font takes a file name"},
    // A font it cannot use: the file named, and why.
    {"tvx-app-window",
     {"--font=/nonexistent/f.psf"},
     1,
     "",
     Err::kOneLine,
     "tvx-app-window: /nonexistent/f.psf: cannot open: No such file or directory"},
    {"tvx-app-window", {"--font=/dev/null"}, 1, "", Err::kOneLine, "tvx-app-window: /dev/null: "},
    // Options it does take, then the run stops where a terminal or a display is needed.
    {"tvx-app", {}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--colors=16"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--colors=256"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--colors", "24bit"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--colors=palette", "--"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--col=palette"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--dir=/tmp"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--spool", "/tmp"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--charset=cp437"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--charset=utf-8", "--colors=16"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--reduced-motion", "--colors=16"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app", {"--red"}, 1, "", Err::kOneLine, "terminal"},
    {"tvx-app-window", {"--scale=16"}, 1, "", Err::kAny, "display"},
    {"tvx-app-window", {"--scale", "1"}, 1, "", Err::kAny, "display"},
    {"tvx-app-window", {"--reduced-motion"}, 1, "", Err::kAny, "display"},
};

std::string Fill(const char* text, const char* program) {
  std::string s = text;
  for (std::size_t at; (at = s.find("%s")) != std::string::npos;) s.replace(at, 2, program);
  return s;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " '" + a + "'";
  return s;
}

TEST(Options, CommandLines) {
  for (const Program& p : Programs()) {
    for (const Case& c : kCases) {
      if (c.program != nullptr && std::string(c.program) != p.name) continue;
      SCOPED_TRACE(std::string(p.name) + Shown(c.args));
      Result r = Launch(p.binary, c.args);
      EXPECT_EQ(r.code, c.code) << r.err;
      std::string out = Fill(c.out, p.name);
      if (out.empty()) {
        EXPECT_EQ(r.out, "");
      } else {
        EXPECT_EQ(r.out.rfind(out, 0), 0u) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
      }
      switch (c.err) {
        case Err::kNone:
          EXPECT_EQ(r.err, "");
          break;
        case Err::kOneLine:
          EXPECT_FALSE(r.err.empty());
          EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
          break;
        case Err::kAny:
          break;
      }
      EXPECT_NE(r.err.find(Fill(c.err_has, p.name)), std::string::npos) << r.err;
    }
  }
}

// On a terminal the command line is dealt with before the terminal is touched: the text
// alone, no escape sequence, and the terminal's modes as they were.
TEST(Options, OnATerminalTheTextAloneAndTheModesUntouched) {
  for (const Program& p : Programs()) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"--bogus"}, {"stray"}}) {
      SCOPED_TRACE(std::string(p.name) + Shown(args));
      termios before{}, after{};
      Result r = LaunchInTerminal(p.binary, args, before, after);
      EXPECT_EQ(r.code, args[0] == "--help" || args[0] == "--version" ? 0 : 2);
      EXPECT_NE(r.out.find(p.name), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
      EXPECT_EQ(before.c_lflag, after.c_lflag);
      EXPECT_EQ(before.c_iflag, after.c_iflag);
      EXPECT_EQ(before.c_oflag, after.c_oflag);
    }
  }
}

// Help that could not be written is a failure, said on stderr.
// --help keeps to 80 columns, as terminals and pagers show it.
TEST(Options, HelpFitsEightyColumns) {
  for (const Program& p : Programs()) {
    std::istringstream help(Launch(p.binary, {"--help"}).out);
    int lines = 0;
    for (std::string line; std::getline(help, line); ++lines)
      EXPECT_LE(line.size(), 79u) << p.name << ": " << line;
    EXPECT_GT(lines, 10) << p.name;
  }
}

TEST(Options, OutputThatCannotBeWrittenFails) {
  for (const Program& p : Programs()) {
    for (const char* arg : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(p.name) + " " + arg);
      Result r = Launch(p.binary, {arg}, true);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find(std::string(p.name) + ": write error: No space left on device"),
                std::string::npos)
          << r.err;
    }
  }
}

// The version printed, the project's and the man page's are one.
TEST(Options, VersionAgreesWithProjectAndManPage) {
  std::smatch m;
  std::string cmake = Slurp(std::string(TVX_SOURCE_DIR) + "/CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\([^)]*VERSION ([0-9.]+))")));
  std::string version = m[1];
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(Launch(p.binary, {"--version"}).out, std::string(p.name) + " " + version + "\n");
    std::string man = Slurp(std::string(TVX_SOURCE_DIR) + "/man/" + p.name + ".1");
    ASSERT_TRUE(std::regex_search(
        man, m, std::regex(R"re(\.TH [^\n]*"talvox_apply_generator ([0-9.]+)")re")));
    EXPECT_EQ(m[1], version);
  }
}

// Every option --help lists has its entry in the man page, and the other way round.
TEST(Options, HelpAndManPageListTheSameOptions) {
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.name);
    std::string help = Launch(p.binary, {"--help"}).out;
    std::string man = Slurp(std::string(TVX_SOURCE_DIR) + "/man/" + p.name + ".1");
    std::string options = man.substr(man.find(".SH OPTIONS"));
    options = options.substr(0, options.find("\n.SH ", 1));
    std::set<std::string> in_help, in_man;
    std::regex help_option(R"(\n  (?:-[a-zA-Z], |    )--([a-z-]+))");
    for (std::sregex_iterator i(help.begin(), help.end(), help_option), end; i != end; ++i)
      in_help.insert((*i)[1]);
    std::regex man_option(R"(\n\.B[IR]? (?:\\-[a-zA-Z] ", " )?\\-\\-((?:[a-z]|\\-)+))");
    for (std::sregex_iterator i(options.begin(), options.end(), man_option), end; i != end; ++i)
      in_man.insert(std::regex_replace((*i)[1].str(), std::regex(R"(\\-)"), "-"));
    EXPECT_TRUE(in_help.count("help") && in_help.count("version"));
    EXPECT_EQ(in_help, in_man);
  }
}

}  // namespace

#ifdef TVX_WINDOW_BINARY
namespace {
struct Measured {
  int code = -1;  // -1: killed at the deadline
  std::string err;
  double seconds = 0;
  long max_rss_kb = 0;
};

// The window program with args and env (NAME=VALUE, or NAME alone to unset it), stopped
// once it has run deadline seconds; its peak memory as the kernel counted it.
Measured Measure(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 double deadline) {
  Measured m;
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) return m;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return m;
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err_pipe[1], 2);
    ::close(err_pipe[0]);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR"})
      ::unsetenv(name);
    for (const std::string& e : env) {
      std::size_t eq = e.find('=');
      if (eq == std::string::npos)
        ::unsetenv(e.c_str());
      else
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(TVX_WINDOW_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TVX_WINDOW_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  auto left_ms = [&] {
    std::chrono::duration<double> gone = std::chrono::steady_clock::now() - start;
    return static_cast<int>(std::max(0.0, deadline - gone.count()) * 1000);
  };
  int status = 0;
  rusage usage{};
  for (;;) {
    pollfd fd{err_pipe[0], POLLIN, 0};
    int ready = ::poll(&fd, 1, std::min(left_ms(), 20));
    if (ready > 0) {
      char buf[4096];
      ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
      if (n > 0) m.err.append(buf, static_cast<std::size_t>(n));
    }
    if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
      if (WIFEXITED(status)) m.code = WEXITSTATUS(status);
      break;
    }
    if (left_ms() == 0) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  m.seconds = took.count();
  m.max_rss_kb = usage.ru_maxrss;
  ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  char buf[4096];
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;)
    m.err.append(buf, static_cast<std::size_t>(n));
  ::close(err_pipe[0]);
  return m;
}
}  // namespace

class BadFont : public tvxtest::InTempDir {};

TEST_F(BadFont, RefusedAtOnceInLittleMemoryWithOneLine) {
  // Files no font can be, each refused before it costs time or memory: nothing blocks
  // on a FIFO, nothing reads /dev/zero or a huge file to its end, and a gzip bomb is
  // inflated only as far as the largest font there can be.
  const std::string dir = dir_.string();
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero-link.psf").c_str()), 0);
  {
    int fd = ::open((dir + "/huge.psf").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);  // 4 GiB, all of it a hole
    ::close(fd);
  }
  {
    // 256 MiB of zeros, a quarter of a megabyte once compressed.
    gzFile gz = gzopen((dir + "/bomb.psf.gz").c_str(), "wb9");
    ASSERT_NE(gz, nullptr);
    std::vector<char> zeros(1 << 20, 0);
    for (int k = 0; k < 256; ++k)
      ASSERT_EQ(gzwrite(gz, zeros.data(), static_cast<unsigned>(zeros.size())), 1 << 20);
    ASSERT_EQ(gzclose(gz), Z_OK);
  }
  const struct {
    std::string file, why;
  } cases[] = {
      {"/dev/zero", "is not a regular file"},
      {dir + "/zero-link.psf", "is not a regular file"},
      {dir + "/fifo", "is not a regular file"},
      {dir, "is a folder"},
      {dir + "/huge.psf", "larger than any 8x16 PSF font"},
      {dir + "/bomb.psf.gz", "larger than any 8x16 PSF font once uncompressed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Measured m = Measure({"--font=" + c.file}, {}, 1.0);
    EXPECT_EQ(m.code, 1) << "after " << m.seconds << " s";
    EXPECT_EQ(m.err.rfind("tvx-app-window: " + c.file + ": " + c.why, 0), 0u) << m.err;
    EXPECT_EQ(m.err.find('\n'), m.err.size() - 1) << "one line: " << m.err;
    EXPECT_LE(m.max_rss_kb, 64 * 1024);
  }
}

TEST(NoDisplay, OnlyTheProgramsOwnLine) {
  // Without XDG_RUNTIME_DIR no Wayland connection can be tried, and none is: the line is
  // the program's, not the Wayland library's.
  const struct {
    std::vector<std::string> env;
    std::string line;
  } cases[] = {
      {{},
       "tvx-app-window: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are "
       "not set)\n"},
      {{"WAYLAND_DISPLAY=wayland-tvx-none"},
       "tvx-app-window: cannot open a window: no display answers (WAYLAND_DISPLAY="
       "wayland-tvx-none: no XDG_RUNTIME_DIR to look for it in)\n"},
      {{"WAYLAND_DISPLAY=wayland-tvx-none", "SDL_VIDEODRIVER=wayland"},
       "tvx-app-window: cannot open a window: no display answers (WAYLAND_DISPLAY="
       "wayland-tvx-none: no XDG_RUNTIME_DIR to look for it in)\n"},
      {{"DISPLAY=/nonexistent/tvx-none:0"},
       "tvx-app-window: cannot open a window: no display answers (DISPLAY="
       "/nonexistent/tvx-none:0: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "nothing set" : c.env[0]);
    std::vector<std::string> env = c.env;
    // SDL's D-Bus library leaks at exit, which a sanitized build would report after the line.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    Measured m = Measure({}, env, 30.0);
    EXPECT_EQ(m.code, 1);
    EXPECT_EQ(m.err.rfind(c.line, 0), 0u) << m.err;
    EXPECT_EQ(m.err.find('\n'), m.err.size() - 1) << "one line: " << m.err;
  }
}
#endif
