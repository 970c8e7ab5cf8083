// Whole runs of the program on the headless front end, the input typed as its keys. A run
// must end (Escape, then Ctrl-Break, once the input is used up) without a crash and
// without ever going a minute of virtual time without looking for a key; it may leave
// application files only in its current directory, under the names the short handle
// gives, each holding its form's lines with no answer wider than its field.
//
// Input: key bytes; a 0 and the byte after it are one extended key.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/tvx_app.h"
#include "console/cp437.h"
#include "console/headless.h"
#include "console/run.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// The longest the program may go on the virtual clock between two looks for a key: the
// slowest stretch is a page's label sweeps, a few seconds.
constexpr std::int64_t kMaxBusyNs = 60'000'000'000;

class Watching : public console::Headless {
 public:
  using Headless::Headless;
  void WaitUntil(std::int64_t t) override {
    if (t - looked_ > kMaxBusyNs)
      Fail("the program ran " + std::to_string((t - looked_) / 1'000'000) +
           " ms of virtual time without looking for a key");
    Headless::WaitUntil(t);
  }
  void WaitForKey() override {
    looked_ = Now();
    Headless::WaitForKey();
    looked_ = Now();
  }
  void PollKeys(bool looking) override {
    if (looking) looked_ = Now();
    Headless::PollKeys(looking);
  }

 private:
  std::int64_t looked_ = 0;
};

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) Fail("cannot list " + dir);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(d);
  return out;
}

void RemoveTree(const std::string& dir) {
  for (const std::string& name : Entries(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      RemoveTree(path);
    else
      unlink(path.c_str());
  }
  rmdir(dir.c_str());
}

// The name a short handle gives on disk: each byte's glyph in UTF-8, the separators
// ":", "\" and "/" as "_".
std::string DiskName(const std::string& short_handle) {
  std::string out;
  for (char c : short_handle) {
    if (c == ':' || c == '\\' || c == '/')
      out += '_';
    else
      out += cp437::ToUtf8(static_cast<std::uint8_t>(c));
  }
  return out;
}

bool PlainVowel(std::uint8_t c) { return c != 0 && std::strchr("aeioAEIO", c) != nullptr; }

// One line of a form's file: a text no wider than its field, or a one-byte flag and what
// it may hold ("" any byte but Enter and Space, "?" a yes/no letter, "Y0" ticked or not).
struct Line {
  int width;          // 0 for a flag
  const char* flags;  // for a flag
};
constexpr Line T(int width) { return {width, nullptr}; }
constexpr Line F(const char* values) { return {0, values}; }
const char* const kYesNo = "?";

const std::vector<Line> kPersonal = {T(23), T(3),  T(23), T(46), T(22), T(2),  T(2), T(2),
                                     T(23), T(23), T(46), T(46), T(46), T(23), T(2)};
std::vector<Line> With(std::vector<Line> tail) {
  std::vector<Line> all = kPersonal;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}
const std::vector<Line> kCoder = With(
    {F(kYesNo), T(22), T(2), T(21), T(21), T(21), T(2), F(""), F(""), F(""), T(20), F(kYesNo)});
const std::vector<Line> kBoard =
    With({F("Y0"), F("Y0"), T(23), T(2), T(21), T(21), T(21), T(2), F(kYesNo), T(23), T(46)});

bool FlagAllowed(const char* values, std::uint8_t c) {
  if (values == kYesNo) return c == 'N' || c == 'Y' || c == 'n' || c == 'y';
  if (*values == 0) return c != 13 && c != 32;
  return c == 'Y' || c == 0;
}

void CheckFile(const std::string& name, const std::string& content, const char* suffix,
               const std::vector<Line>& layout) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t n = 0; n < layout.size(); ++n) {
    const Line& l = layout[n];
    std::string what = name + " line " + std::to_string(n + 1);
    std::size_t end = l.width == 0 ? at + 1 : content.find("\r\n", at);
    if (end == std::string::npos || end + 2 > content.size() ||
        content.compare(end, 2, "\r\n") != 0)
      Fail(what + ": no line end where one belongs");
    std::string text = content.substr(at, end - at);
    if (l.width == 0) {
      if (!FlagAllowed(l.flags, static_cast<std::uint8_t>(text[0])))
        Fail(what + ": flag byte " + std::to_string(static_cast<std::uint8_t>(text[0])));
    } else {
      if (static_cast<int>(text.size()) > l.width)
        Fail(what + ": " + std::to_string(text.size()) + " characters in a field of " +
             std::to_string(l.width));
      for (char c : text) {
        auto b = static_cast<std::uint8_t>(c);
        if (b < 32 || b > 254 || PlainVowel(b)) Fail(what + ": byte " + std::to_string(b));
      }
    }
    lines.push_back(text);
    at = end + 2;
  }
  if (at != content.size()) Fail(name + ": bytes after the last line");
  if (name != DiskName(lines[1]) + suffix) Fail(name + ": not the name its short handle gives");
  // A coder who is no sysop was asked nothing about a board.
  if (layout.size() == kCoder.size() && lines[15] != "Y" && lines[15] != "y")
    for (std::size_t n = 16; n <= 20; ++n)
      if (!lines[n].empty()) Fail(name + ": line " + std::to_string(n + 1) + " was never asked");
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void CheckDirectory(const std::string& cwd) {
  for (const std::string& name : Entries(cwd)) {
    std::string path = cwd + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Fail(name + ": not a plain file");
    if ((st.st_mode & 0777) != 0600) Fail(name + ": not readable by its owner only");
    std::string content;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
      std::fclose(f);
    }
    if (EndsWith(name, "-cod.tvx"))
      CheckFile(name, content, "-cod.tvx", kCoder);
    else if (EndsWith(name, "-dist.tvx"))
      CheckFile(name, content, "-dist.tvx", kBoard);
    else
      Fail(name + ": a file no form writes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string keys;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && i + 1 == size) break;
    keys += static_cast<char>(data[i]);
    if (data[i] == 0) keys += static_cast<char>(data[++i]);
  }
  // Used up: Escape leaves any page and the menu; Ctrl-Break ends a run that a field holds.
  keys += "\x1b\x1b\x1b\x03";

  // A directory of its own for every run, inside one more, to see nothing lands beside it.
  char base[] = "/tmp/tvx-fuzz-XXXXXX";
  if (mkdtemp(base) == nullptr) Fail("cannot make a directory for the run");
  const std::string cwd = std::string(base) + "/cwd";
  char home[4096];
  if (getcwd(home, sizeof home) == nullptr || mkdir(cwd.c_str(), 0700) != 0 ||
      chdir(cwd.c_str()) != 0)
    Fail("cannot enter the run's directory");

  Watching fe(keys);
  // Each key may start at most one stretch of looking away; a long input is no hang.
  fe.time_limit_ns = static_cast<std::int64_t>(keys.size() + 1) * kMaxBusyNs;
  int code = -1;
  try {
    code = console::Run(fe, TVX_APP);
  } catch (const console::ScriptRanOut& e) {
    Fail(std::string("the run does not end: ") + e.what());
  }
  if (chdir(home) != 0) Fail("cannot go back");
  if (!(code == 0 && fe.report.empty()) && !(code == 255 && fe.report == "^C\r\n"))
    Fail("the run ended with " + std::to_string(code) + ": " + fe.report);
  if (Entries(base) != std::vector<std::string>{"cwd"}) Fail("a file beside the run's directory");
  CheckDirectory(cwd);
  RemoveTree(base);
  return 0;
}
