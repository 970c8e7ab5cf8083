// Where the application files go: another folder (--dir), and a spool many runs share,
// where a file never replaces another and every application is logged in one line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/tvx_app.h"
#include "console/textfile.h"
#include "support.h"

using namespace std::string_literals;
namespace fs = std::filesystem;
using tvxtest::Cp;
using tvxtest::Slurp;

namespace {

// Sets up a spool folder inside a fresh current directory, points the console's file layer at it,
// writes through Text variables or whole application runs, and compares what the folder then
// holds. Files turns a folder into a map of name to content, so one comparison catches lost, extra
// and changed entries alike. The folder and log settings are held by the console rather than by a
// test, so each test makes them before its first Rewrite or Run and TearDown resets them. The last
// test forks, and its children share nothing but the spool on disk.
class Spool : public tvxtest::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    spool_ = dir_ / "spool";
    fs::create_directory(spool_);
  }
  void TearDown() override {
    console::SetFileFolder("", false);
    console::SetApplicationsLog(false);
    InTempDir::TearDown();
  }
  std::map<std::string, std::string> Files(const fs::path& in) const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(in)) {
      std::string name = e.path().filename().string();
      // The link test comes first because is_directory follows links: a link to a folder would
      // show as "<dir>", and a dangling one would be read as an empty file.
      out[name] = e.is_symlink() ? "<link>" : e.is_directory() ? "<dir>" : Slurp(e.path());
    }
    return out;
  }
  fs::path spool_;
};

// Writes one file of the given lines; the error number, 0 if all went well.
int Write(Text& t, const Str255& name, const std::string& line) {
  Assign(t, name);
  Rewrite(t);
  if (int e = IOResult()) return e;
  Writeln(t, Bytes(line));
  if (int e = IOResult()) return e;
  Close(t);
  // Close can fail after a clean Rewrite and Writeln: in a full spool the error 5 appears only
  // here.
  return IOResult();
}

}  // namespace

TEST(CountedName, TheCounterGoesBeforeTheExtension) {
  EXPECT_EQ(console::CountedName("bφb-cod.tvx", 2), "bφb-cod.2.tvx");
  EXPECT_EQ(console::CountedName("-dist.tvx", 1001), "-dist.1001.tvx");
  // Only the last dot starts the extension; the dot in "a.b" stays where it is.
  EXPECT_EQ(console::CountedName("a.b-cod.tvx", 3), "a.b-cod.3.tvx");
}

TEST_F(Spool, DirWritesThereAndReplacesAsInTheCurrentDirectory) {
  console::SetFileFolder(spool_.string(), false);
  // The unnamed stream is destroyed at the end of the statement, so the old content is on disk
  // before Write starts.
  std::ofstream(spool_ / "x-cod.tvx") << "earlier\r\n";
  Text t;
  EXPECT_EQ(Write(t, "x-cod.tvx"_cp, "new"), 0);
  EXPECT_EQ(Files(spool_), (std::map<std::string, std::string>{{"x-cod.tvx", "new\r\n"}}));
  EXPECT_EQ(Files(dir_).size(), 1u) << "nothing in the current directory but the spool";
}

// Whatever stands under a name makes it taken; nothing there is touched or followed.
TEST_F(Spool, ANameTakenInAnyWayIsPassedOverAndNeverReplaced) {
  console::SetFileFolder(spool_.string(), true);
  std::ofstream(spool_ / "bφb-cod.tvx") << "earlier\r\n";
  fs::create_directory(spool_ / "bφb-cod.2.tvx");
  // The target does not exist. A check that follows links would call this name free, and a write
  // through it would create "elsewhere".
  fs::create_symlink(dir_ / "elsewhere", spool_ / "bφb-cod.3.tvx");
  Text t;
  EXPECT_EQ(Write(t, "bφb-cod.tvx"_cp, "first"), 0);
  // After Close, t.name holds the name really taken: the plain one, 2 and 3 are occupied, so 4.
  // Write assigns the plain name again, so the next search starts over and ends at 5.
  EXPECT_EQ(t.name, "bφb-cod.4.tvx");
  EXPECT_EQ(Write(t, "bφb-cod.tvx"_cp, "second"), 0);
  EXPECT_EQ(t.name, "bφb-cod.5.tvx");
  EXPECT_EQ(Files(spool_), (std::map<std::string, std::string>{{"bφb-cod.tvx", "earlier\r\n"},
                                                               {"bφb-cod.2.tvx", "<dir>"},
                                                               {"bφb-cod.3.tvx", "<link>"},
                                                               {"bφb-cod.4.tvx", "first\r\n"},
                                                               {"bφb-cod.5.tvx", "second\r\n"}}));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_EQ(fs::status(spool_ / "bφb-cod.4.tvx").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Spool, WhenNoNameIsFreeTheCloseFailsWithFiveAndLeavesNothing) {
  console::SetFileFolder(spool_.string(), true);
  std::ofstream(spool_ / "x-cod.tvx") << "0";
  // Each file holds its own counter, so a replaced one would show in the comparison with before.
  for (int k = 2; k <= console::kLastCounter; ++k)
    std::ofstream(spool_ / console::CountedName("x-cod.tvx", k)) << k;
  auto before = Files(spool_);
  Text t;
  Assign(t, "x-cod.tvx"_cp);
  Rewrite(t);
  ASSERT_EQ(IOResult(), 0);
  Writeln(t, "line"_cp);
  Close(t);
  EXPECT_EQ(IOResult(), 5);
  EXPECT_EQ(Files(spool_), before) << "no temporary file left, nothing replaced";
  // One more free name is taken at once.
  fs::remove(spool_ / "x-cod.500.tvx");
  EXPECT_EQ(Write(t, "x-cod.tvx"_cp, "late"), 0);
  EXPECT_EQ(t.name, "x-cod.500.tvx");
}

TEST(ApplicationsLog, NoFieldCanBreakOrForgeALine) {
  struct {
    std::string value;
    bool name;
    std::string logged;
  } cases[] = {
      {"Bob", false, "Bob"},
      {"Bob Real", false, "Bob Real"},
      {"a\nb", false, "a\\x0Ab"},
      {"a\r\n2026-01-01T00:00:00Z\t1\tEve\tfake.tvx", false,
       "a\\x0D\\x0A2026-01-01T00:00:00Z\\x091\\x09Eve\\x09fake.tvx"},
      {"\x1b[2J", false, "\\x1B[2J"},
      {"back\\slash", false, "back\\x5Cslash"},
      {"\x8e"
       "bo\x7f",
       false, "\\x8Ebo\\x7F"},
      {"bφb-cod.2.tvx", true, "bφb-cod.2.tvx"},
      {"b\tb", true, "b\\x09b"},
  };
  // Spaces stay because tabs separate the fields. The backslash is escaped too, so a typed "\x0A"
  // cannot pass for an escaped line feed. With name set, the UTF-8 bytes of φ are kept, but a tab
  // still becomes \x09.
  for (const auto& c : cases) EXPECT_EQ(console::LogField(c.value, c.name), c.logged) << c.value;
}

// Fifty whole runs at once, every applicant with the short handle bob: fifty complete
// files, none lost or mixed, and a log line for each.
TEST_F(Spool, FiftyRunsAtOnceWithTheSameHandle) {
  constexpr int kRuns = 50;
  // The length is given because the first byte is NUL, which would otherwise end the string at
  // once.
  const std::string down("\0P", 2);
  int go[2];
  // This pipe is a starting gate: no byte is ever written, and read returns 0 only once every copy
  // of the write end is closed.
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child that kept its inherited write end would hold the gate shut for itself and the
      // others.
      close(go[1]);
      char c;
      // All start together, as soon as the last one is there.
      if (read(go[0], &c, 1) != 0) _exit(90);
      console::SetFileFolder(spool_.string(), true);
      console::SetApplicationsLog(
          true, {std::to_string(i + 1), "caller " + std::to_string(i), "door", "192.0.2.7 2323"});
      std::string alias = "run" + std::to_string(i);
      console::Headless fe(down + "\r" + alias + "\rbob\r" + "x\r\r\r\r\r\r\r\r\r\r\r\r\r" +
                           "n5\r   \r" + "y" + "k\x1b");
      // _exit keeps the child from returning into the test runner, where its TearDown would delete
      // the folder the other runs still use.
      _exit(console::Run(fe, TVX_APP));
    }
    pids.push_back(pid);
  }
  close(go[0]);
  // The parent's copy is the last write end, so closing it after the final fork releases all the
  // children.
  close(go[1]);
  for (pid_t pid : pids) {
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::set<std::string> names, aliases;
  std::string log;
  for (const auto& [name, content] : Files(spool_)) {
    if (name == "applications.log") {
      log = content;
      continue;
    }
    names.insert(name);
    // The whole file of one run: its own alias, then the rest as every run typed it.
    std::string alias = content.substr(0, content.find("\r\n"));
    aliases.insert(alias);
    std::string twelve_empty;
    for (int k = 0; k < 12; ++k) twelve_empty += "\r\n";
    EXPECT_EQ(content, alias + "\r\n" + Cp("bφb\r\nx\r\n") + twelve_empty +
                           "n\r\n\r\n\r\n\r\n\r\n\r\n5\r\nY\r\nY\r\nY\r\n\r\ny\r\n")
        << name;
  }
  std::set<std::string> want;
  want.insert("bφb-cod.tvx");
  // Fifty runs take the plain name and the counters 2 to 50, with no gap.
  for (int k = 2; k <= kRuns; ++k) want.insert(console::CountedName("bφb-cod.tvx", k));
  EXPECT_EQ(names, want);
  EXPECT_EQ(aliases.size(), static_cast<std::size_t>(kRuns));
  std::istringstream lines(log);
  std::set<std::string> logged;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::istringstream fields(line);
    std::string when, node, alias, file, via, peer, extra;
    ASSERT_TRUE(std::getline(fields, when, '\t') && std::getline(fields, node, '\t') &&
                std::getline(fields, alias, '\t') && std::getline(fields, file, '\t') &&
                std::getline(fields, via, '\t') && std::getline(fields, peer, '\t'))
        << line;
    EXPECT_FALSE(std::getline(fields, extra, '\t')) << line;
    EXPECT_EQ(when.size(), 20u) << when;
    // Run i logs node i + 1 and "caller i", so node 7 must stand beside "caller 6"; a mismatch
    // would mean two runs' lines were mixed.
    EXPECT_EQ(alias, "caller " + std::to_string(std::stoi(node) - 1));
    EXPECT_EQ(via + "|" + peer, "door|192.0.2.7 2323");
    logged.insert(file);
  }
  // The set hides a file logged twice, so the line count is checked as well.
  EXPECT_EQ(count, kRuns);
  EXPECT_EQ(logged, want);
}
