// The text-file service: names on disk, the bytes and mode of what it writes, the
// refusals, the error numbers and the temporary file that never outlives a failure.
#include "console/textfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support.h"

using namespace std::string_literals;
namespace fs = std::filesystem;
using tvxtest::Slurp;

namespace {
class TextFile : public tvxtest::InTempDir {
 protected:
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      out[e.path().filename().string()] = e.is_regular_file() ? Slurp(e.path()) : "<other>";
    return out;
  }
  void Earlier(const std::string& name) { std::ofstream(name, std::ios::binary) << "earlier\r\n"; }
};

// Rewrite, the lines, Close: the error of the first operation that failed, 0 if none.
int WriteFile(const Str255& name, int lines) {
  Text t;
  Assign(t, name);
  Rewrite(t);
  if (int e = IOResult()) return e;
  for (int k = 1; k <= lines; ++k) {
    Writeln(t, "line"_cp);
    if (int e = IOResult()) return e;
  }
  Close(t);
  return IOResult();
}
}  // namespace

TEST(HostFileName, GlyphsInUtf8AndSeparatorsReplaced) {
  struct {
    Str255 name;
    std::string host;
  } cases[] = {
      {"bφb-cod.tvx"_cp, "bφb-cod.tvx"},   {"-dist.tvx"_cp, "-dist.tvx"},
      {"α/b-dist.tvx"_cp, "α_b-dist.tvx"}, {"c:\\-cod.tvx"_cp, "c__-cod.tvx"},
      {"../-cod.tvx"_cp, ".._-cod.tvx"},   {Bytes("\x7f\xff\x82"), "⌂\u00a0é"},
  };
  for (const auto& c : cases) EXPECT_EQ(console::HostFileName(c.name), c.host);
}

TEST_F(TextFile, WritesExactlyTheLinesWithMode0600) {
  umask(0);
  Text t;
  Assign(t, "αbc-cod.tvx"_cp);
  Rewrite(t);
  ASSERT_EQ(IOResult(), 0);
  Writeln(t, " bφb "_cp);
  Writeln(t, Str255{});
  Writeln(t, std::uint8_t{0});
  Writeln(t, std::uint8_t{'Y'});
  EXPECT_EQ(IOResult(), 0);
  // Until Close the name holds nothing; the lines sit in a hidden file beside it.
  auto during = Files();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during.begin()->first[0], '.');
  Close(t);
  EXPECT_EQ(IOResult(), 0);
  umask(022);
  // " bob " as the editor keeps it, an empty text, the flags 0 and "Y".
  const std::string lines =
      " b\xed"
      "b \r\n"
      "\r\n"
      "\0\r\n"s
      "Y\r\n";
  std::map<std::string, std::string> want = {{"αbc-cod.tvx", lines}};
  EXPECT_EQ(Files(), want);
  EXPECT_EQ(fs::status("αbc-cod.tvx").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TextFile, ReplacesAWritableEarlierFile) {
  Earlier("x-cod.tvx");
  fs::permissions("x-cod.tvx", static_cast<fs::perms>(0644));
  EXPECT_EQ(WriteFile("x-cod.tvx"_cp, 2), 0);
  std::map<std::string, std::string> want = {{"x-cod.tvx", "line\r\nline\r\n"}};
  EXPECT_EQ(Files(), want);
  EXPECT_EQ(static_cast<int>(fs::status("x-cod.tvx").permissions()), 0600);
}

TEST_F(TextFile, RefusesWhatMayNotBeReplacedBeforeWritingAnything) {
  struct {
    const char* name;
    void (*make)(const char* path);
  } cases[] = {
      {"a read-only file",
       [](const char* p) {
         std::ofstream(p) << "earlier\r\n";
         chmod(p, 0444);
       }},
      {"a directory", [](const char* p) { mkdir(p, 0755); }},
      {"a symbolic link", [](const char* p) { symlink("elsewhere", p); }},
      {"a named pipe", [](const char* p) { mkfifo(p, 0644); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "x-cod.tvx");
    c.make("x-cod.tvx");
    auto before = Files();
    Text t;
    Assign(t, "x-cod.tvx"_cp);
    Rewrite(t);
    EXPECT_EQ(IOResult(), 5);
    EXPECT_EQ(IOResult(), 0);  // reading the result clears it
    EXPECT_EQ(Files(), before);
    // Nothing is open: writing and closing fail on their own.
    Writeln(t, "x"_cp);
    EXPECT_NE(IOResult(), 0);
    Close(t);
    EXPECT_NE(IOResult(), 0);
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(TextFile, DirectoryThatMayNotBeWritten) {
  fs::create_directory("locked");
  chmod("locked", 0555);
  // Root writes any directory, so as root the check runs as nobody in a child.
  auto attempt = [this] {
    fs::current_path(dir_ / "locked");
    int error = WriteFile("x-cod.tvx"_cp, 1);
    fs::current_path(dir_);
    return error;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(attempt(), 5);
  } else {
    chmod(dir_.c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      _exit(attempt() == 5 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused with 5; 2: could not become nobody";
  }
  EXPECT_TRUE(fs::is_empty("locked"));
  chmod("locked", 0755);
}

TEST_F(TextFile, ErrorNumbersAndNoTemporaryFileLeft) {
  struct {
    const char* name;
    console::TextFileFaults faults;
    int error;
  } cases[] = {
      {"create: no such directory", {ENOENT}, 3},
      {"create: not a directory", {ENOTDIR}, 3},
      {"create: name too long", {ENAMETOOLONG}, 3},
      {"create: too many open files", {EMFILE}, 4},
      {"create: system file table full", {ENFILE}, 4},
      {"create: access denied", {EACCES}, 5},
      {"create: read-only file system", {EROFS}, 5},
      {"create: disk full", {ENOSPC}, 101},
      {"line 2: disk full", {0, 2, ENOSPC}, 101},
      {"line 3: quota", {0, 3, EDQUOT}, 101},
      {"line 1: I/O error", {0, 1, EIO}, 101},
      {"line 3: file too large", {0, 3, EFBIG}, 101},
      {"close: I/O error", {0, 0, 0, EIO}, 101},
      {"close: disk full", {0, 0, 0, ENOSPC}, 101},
      {"disk full in the middle of a line", {0, 0, 0, 0, 9}, 101},
      {"disk full at a line's start", {0, 0, 0, 0, 12}, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Earlier("x-cod.tvx");
    auto before = Files();
    console::InjectTextFileFaults(c.faults);
    EXPECT_EQ(WriteFile("x-cod.tvx"_cp, 3), c.error);
    console::InjectTextFileFaults({});
    EXPECT_EQ(Files(), before);
  }
  // After the failures the service works again.
  EXPECT_EQ(WriteFile("x-cod.tvx"_cp, 1), 0);
  EXPECT_EQ(Slurp("x-cod.tvx"), "line\r\n");
}

TEST_F(TextFile, ASignalWhileWritingLeavesNoTemporaryFile) {
  Earlier("x-cod.tvx");
  auto before = Files();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // What the terminal's handler does: clean up, then die of the signal.
    signal(SIGTERM, [](int sig) {
      console::TextFileAbandon();
      signal(sig, SIG_DFL);
      raise(sig);
    });
    Text t;
    Assign(t, "x-cod.tvx"_cp);
    Rewrite(t);
    Writeln(t, "half"_cp);
    raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(Files(), before);
}

TEST_F(TextFile, AFileSizeLimitFailsTheWriteAndKeepsTheEarlierFile) {
  Earlier("x-cod.tvx");
  auto before = Files();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As under "ulimit -f 0": no byte may be written to any file.
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 0;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    int error = WriteFile("x-cod.tvx"_cp, 3);
    struct sigaction after;
    sigaction(SIGXFSZ, nullptr, &after);
    // The signal's own action is back once the file is given up.
    _exit(error != 101 ? 1 : after.sa_handler != SIG_DFL ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not error 101; 2: no limit set; 3: SIGXFSZ left ignored";
  EXPECT_EQ(Files(), before);
}
