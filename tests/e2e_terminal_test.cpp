// The built program in a real terminal: a private tmux server runs it in a pane, keys
// go in with send-keys, and what the pane shows comes back with capture-pane.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs cmd through the shell and returns its stdout. *status receives the raw wait status from
// pclose, to be taken apart with WIFEXITED and WEXITSTATUS; it is left untouched if popen fails.
std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status != nullptr) *status = st;
  return out;
}

// Makes one shell word of s. A single quote inside closes the quoting, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'. Calls can be nested, one for each shell that will parse
// the text.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A file that cannot be opened reads as an empty string, so callers that need the difference check
// for it.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool WaitFor(const std::function<bool()>& done, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One more look after the deadline, so a condition that came true during the last sleep still
  // counts.
  return done();
}

// One cell of a captured pane: its text and its colours as SGR parameters.
struct Cell {
  // An empty colour is the terminal's default. Otherwise it is the parameter text as captured,
  // such as "97", "38;5;231" or "48;2;0;170;170", so the tests can tell the colour depths apart.
  std::string text, fg, bg;
};

// capture-pane -e output, one vector of cells a line.
std::vector<std::vector<Cell>> ParseCapture(const std::string& s) {
  // Starts with one line so that lines.back() is valid from the first character on. A newline at
  // the end of the capture leaves an empty last line.
  std::vector<std::vector<Cell>> lines(1);
  // Kept outside the loop: a colour holds from cell to cell, and over line ends, until another
  // sequence changes it.
  std::string fg, bg;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == '\n') {
      lines.emplace_back();
      ++i;
    } else if (b == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
      // j runs to the byte that ends the sequence, in the range 0x40 to 0x7e. Sequences that end
      // in anything but 'm' set no colours and are skipped whole.
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
      if (j < s.size() && s[j] == 'm') {
        std::vector<std::string> p;
        std::stringstream ps(s.substr(i + 2, j - i - 2));
        std::string item;
        while (std::getline(ps, item, ';')) p.push_back(item);
        // A bare ESC [ m is a reset, the same as parameter 0.
        if (p.empty()) p.push_back("0");
        for (std::size_t k = 0; k < p.size(); ++k) {
          int n = p[k].empty() ? 0 : std::atoi(p[k].c_str());
          // A reset clears both colours. Codes with no branch here, such as 1 for bold, leave them
          // as they are.
          if (n == 0) {
            fg.clear();
            bg.clear();
          } else if ((n == 38 || n == 48) && k + 1 < p.size()) {
            // Extended colours span several parameters: 38;2;r;g;b takes five and 38;5;n takes
            // three. They are joined again into one string, and the size check in the loop stops
            // at a list that is cut short.
            std::size_t take = p[k + 1] == "2" ? 5 : 3;
            std::string v = p[k];
            for (std::size_t t = 1; t < take && k + t < p.size(); ++t) v += ";" + p[k + t];
            (n == 38 ? fg : bg) = v;
            // One less than taken, as the loop adds the last step. In 38;5;231;44 k goes from 0 to
            // 2, then to 3, where 44 is read as a background of its own.
            k += take - 1;
          } else if (n == 39) {
            fg.clear();
          } else if (n == 49) {
            bg.clear();
          } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
            fg = p[k];
          } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
            bg = p[k];
          }
        }
      }
      // For a sequence cut off by the end of the text, j is s.size(), so i passes the end and the
      // loop stops.
      i = j + 1;
    } else {
      // The first byte of a UTF-8 character gives its length: 0xC2 means two bytes, 0xE2 three. A
      // whole character makes one cell, so a cell's index is its column as long as characters are
      // one column wide.
      std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      lines.back().push_back({s.substr(i, n), fg, bg});
      i += n;
    }
  }
  return lines;
}

struct Found {
  // Counted from 0; -1 together with empty cells means that the text was not found.
  int x = -1, y = -1;
  std::vector<Cell> cells;
};

// Finds the first row holding text. The search works on bytes, so start keeps the byte at which
// each cell begins: in "é[C" the cells begin at 0, 2 and 3, and a match at byte 2 is column 1.
Found Find(const std::vector<std::vector<Cell>>& lines, const std::string& text) {
  Found f;
  for (std::size_t y = 0; y < lines.size(); ++y) {
    std::string row;
    std::vector<std::size_t> start;
    for (const auto& c : lines[y]) {
      start.push_back(row.size());
      row += c.text;
    }
    std::size_t at = row.find(text);
    if (at == std::string::npos) continue;
    std::size_t x = 0;
    while (start[x] < at) ++x;
    f.x = static_cast<int>(x);
    f.y = static_cast<int>(y);
    // Takes the cells that begin before the end of the match, so "CoDeR" gives five.
    for (std::size_t k = x; k < lines[y].size() && start[k] < at + text.size(); ++k)
      f.cells.push_back(lines[y][k]);
    return f;
  }
  return f;
}

// A tmux server of our own with one pane that runs the program once.
class Pane {
 public:
  Pane(int cols, int rows, const std::string& env, const std::string& args = "") {
    char tmpl[] = "/tmp/tvx-e2e-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The process id and a counter give each pane a server of its own, so kill-server in the
    // destructor ends no other tmux session.
    socket_ = "tvx-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++count_);
    // The inner shell records its own pid and becomes the program, so signals can be
    // sent to the program itself; the outer one records the modes and the exit code.
    std::string inner =
        "echo $$ > " + dir_ + "/pid; exec env " + env + " " + TVX_APP_BINARY + " " + args;
    // The exit code goes to rc.tmp and is renamed to rc after the modes are saved. Once rc exists,
    // both it and "after" are complete, which WaitForEnd relies on. The sleep keeps the pane open
    // so it can still be captured, and ulimit stops the crash case from leaving a core file.
    std::string script = "ulimit -c 0; stty -g > " + dir_ + "/before; sh -c " + Quote(inner) +
                         "; echo $? > " + dir_ + "/rc.tmp; stty -g > " + dir_ + "/after; mv " +
                         dir_ + "/rc.tmp " + dir_ + "/rc; sleep 60";
    // /dev/null in place of a configuration keeps the user's tmux settings out. Of the quoting
    // layers, popen's shell removes the outer one and the shell that tmux starts the next; the
    // last, around inner, is left for the script's own shell.
    Tmux("-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
         " " + Quote("sh -c " + Quote(script)));
  }
  // The server goes first, and with it the pane and its sleep; then nothing is left that works in
  // the directory.
  ~Pane() {
    Tmux("kill-server");
    Shell("rm -rf " + Quote(dir_));
  }

  std::string Tmux(const std::string& args) {
    return Shell("tmux -L " + socket_ + " " + args + " 2>/dev/null");
  }
  std::string Capture(bool escapes) {
    return Tmux(escapes ? "capture-pane -p -e" : "capture-pane -p");
  }
  // Takes tmux key names such as Down or C-c, and passes them through the shell unquoted.
  void Keys(const std::string& keys) { Tmux("send-keys " + keys); }
  bool Shows(const std::string& text) { return Capture(false).find(text) != std::string::npos; }

  bool WaitForMenu() {
    // The highlight is drawn once the fade is over.
    return WaitFor([this] {
      Found f = Find(ParseCapture(Capture(true)), "WHaT'S TaLVoX");
      // Text in its own background colour is still hidden by the fade. The last three comparisons
      // rule out black as truecolor, 256-colour and 16-colour output write it, so what passes is a
      // real highlight.
      return !f.cells.empty() && f.cells[0].fg != f.cells[0].bg && !f.cells[0].bg.empty() &&
             f.cells[0].bg != "48;2;0;0;0" && f.cells[0].bg != "48;5;16" && f.cells[0].bg != "40";
    });
  }
  bool WaitForEnd() {
    return WaitFor([this] { return Exists(dir_ + "/rc"); }, 15);
  }
  // Call after WaitForEnd: before that rc is missing and would read as 0, a clean exit. A program
  // ended by a signal shows as 128 plus its number.
  int ExitCode() { return std::atoi(ReadFile(dir_ + "/rc").c_str()); }
  std::string ModesBefore() { return ReadFile(dir_ + "/before"); }
  std::string ModesAfter() { return ReadFile(dir_ + "/after"); }
  int Pid() { return std::atoi(ReadFile(dir_ + "/pid").c_str()); }
  // Expands a tmux format for the pane. The newline is dropped so that the result compares equal
  // to plain text.
  std::string Format(const std::string& f) {
    std::string s = Tmux("display -p " + Quote(f));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  static inline int count_ = 0;
  std::string dir_, socket_;
};

bool HaveTmux() { return std::system("tmux -V > /dev/null 2>&1") == 0; }

}  // namespace

TEST(EndToEnd, MenuAppearsAndDownHighlightsCoderInEachColourDepth) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    // The same three colours as each depth has to write them, chosen by the environment: 24-bit
    // values, palette indexes, and the 16 basic codes.
    const char* env;
    const char* white_fg;
    const char* cyan_bg;
    const char* grey_fg;
  } cases[] = {
      {"COLORTERM=truecolor TERM=xterm-256color", "38;2;255;255;255", "48;2;0;170;170",
       "38;2;85;85;85"},
      {"COLORTERM= TERM=xterm-256color", "38;5;231", "48;5;37", "38;5;240"},
      {"COLORTERM= TERM=xterm", "97", "46", "90"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    Pane pane(100, 30, c.env);
    ASSERT_TRUE(pane.WaitForMenu()) << pane.Capture(false);
    Found before = Find(ParseCapture(pane.Capture(true)), "CoDeR");
    ASSERT_EQ(before.cells.size(), 5u);
    EXPECT_EQ(before.cells[0].fg, c.grey_fg) << "unselected items are dark grey";
    // Centred in the larger pane: the item stands at column 36, row 20 of the picture.
    EXPECT_EQ(before.x, 10 + 35);
    // The picture is 80 by 25, so this pane has (100 - 80) / 2 = 10 columns to its left and (30 -
    // 25) / 2 = 2 whole rows above it.
    EXPECT_EQ(before.y, 2 + 19);

    pane.Keys("Down");
    // Waits for the first letter to turn white, then captures again to check all five cells.
    bool lit = WaitFor([&] {
      Found f = Find(ParseCapture(pane.Capture(true)), "CoDeR");
      return f.cells.size() == 5 && f.cells[0].fg == c.white_fg;
    });
    ASSERT_TRUE(lit) << pane.Capture(true);
    Found after = Find(ParseCapture(pane.Capture(true)), "CoDeR");
    for (const auto& cell : after.cells) {
      EXPECT_EQ(cell.fg, c.white_fg);
      EXPECT_EQ(cell.bg, c.cyan_bg);
    }
    Found info = Find(ParseCapture(pane.Capture(true)), "WHaT'S");
    ASSERT_FALSE(info.cells.empty());
    EXPECT_EQ(info.cells[0].fg, c.grey_fg) << "the highlight has left the information item";
  }
}

// --reduced-motion: the title under the logo stays where it was first drawn.
TEST(EndToEnd, ReducedMotionHoldsTheTitleStill) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "--reduced-motion" : "full motion");
    Pane pane(80, 25, "COLORTERM=truecolor TERM=xterm-256color", reduced ? "--reduced-motion" : "");
    ASSERT_TRUE(pane.WaitForMenu()) << pane.Capture(false);
    // Collects the different columns seen in 12 captures, at least 60 ms apart. A title that
    // stands still gives exactly one.
    std::set<int> columns;
    for (int i = 0; i < 12; ++i) {
      Found f = Find(ParseCapture(pane.Capture(true)), "<aPPly GeNeRaToR>");
      if (f.x >= 0) columns.insert(f.x);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(columns.size() == 1, reduced) << columns.size() << " places";
    pane.Keys("Escape");
    ASSERT_TRUE(pane.WaitForEnd());
    EXPECT_EQ(pane.ExitCode(), 0);
  }
}

TEST(EndToEnd, EveryWayOutGivesTheTerminalBack) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  // Ctrl-C is expected to end in the program's own exit code 255, not in a signal. The three real
  // signals are reported by the shell, SIGTERM (15) as 143.
  struct Case {
    const char* what;
    const char* keys;  // or a signal
    int signal;
    int exit_code;
    const char* below;  // the line below the picture; nullptr: the shell names the signal
  } cases[] = {
      {"Escape", "Escape", 0, 0, ""},
      {"Ctrl-C", "C-c", 0, 255, "^C"},
      {"SIGTERM", nullptr, SIGTERM, 128 + SIGTERM, nullptr},
      {"SIGHUP", nullptr, SIGHUP, 128 + SIGHUP, nullptr},
      {"a crash", nullptr, SIGSEGV, 128 + SIGSEGV, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pane pane(90, 28, "COLORTERM=truecolor");
    ASSERT_TRUE(pane.WaitForMenu()) << pane.Capture(false);
    if (c.keys != nullptr) {
      pane.Keys(c.keys);
    } else {
      // Never 0 or -1, which would signal this test's group or every process.
      ASSERT_GT(pane.Pid(), 1);
      ::kill(pane.Pid(), c.signal);
    }
    ASSERT_TRUE(pane.WaitForEnd()) << pane.Capture(false);
    EXPECT_EQ(pane.ExitCode(), c.exit_code);
    // Two missing files would compare equal as empty strings, so this has to hold for the next
    // check to mean anything.
    EXPECT_FALSE(pane.ModesBefore().empty());
    EXPECT_EQ(pane.ModesAfter(), pane.ModesBefore()) << "stty -g before and after";
    EXPECT_EQ(pane.Format("#{cursor_flag}#{wrap_flag}"), "11") << "cursor shown, autowrap on";

    // The picture stays on rows 1 to 25 of the 28; the prompt comes back below it.
    std::string screen = pane.Capture(false);
    std::vector<std::string> rows;
    std::stringstream ss(screen);
    for (std::string line; std::getline(ss, line);) rows.push_back(line);
    // Guards the indexes up to rows[26] used below.
    ASSERT_GT(rows.size(), 26u) << screen;
    // A normal end leaves a closing picture with the version on its row 8; the other ways out
    // leave the menu standing. The 1 added to the rows is the margin, (28 - 25) / 2 rounded down.
    if (c.exit_code == 0)
      EXPECT_NE(rows[1 + 7].find("v1.0"), std::string::npos) << screen;
    else
      EXPECT_NE(rows[1 + 19].find("[CoDeR]"), std::string::npos) << screen;
    // The shell words its message about a signal in its own way, so there the line only has to be
    // non-empty.
    if (c.below != nullptr)
      EXPECT_EQ(rows[26], c.below) << screen;
    else
      EXPECT_FALSE(rows[26].empty()) << screen;
    // With nothing written below the picture the cursor waits on row 26; a line there moves it
    // down to row 27.
    EXPECT_EQ(pane.Format("#{cursor_x},#{cursor_y}"), rows[26].empty() ? "0,26" : "0,27");
  }
}

TEST(EndToEnd, InAnExactly25RowTerminalTheExitPictureStaysInPlace) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Pane pane(80, 25, "COLORTERM=truecolor");
  ASSERT_TRUE(pane.WaitForMenu()) << pane.Capture(false);
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForEnd()) << pane.Capture(false);
  EXPECT_EQ(pane.ExitCode(), 0);
  // The version text on row 8 as the program wrote it, and the shell's line on row 25,
  // which the exit picture leaves blank: nothing scrolled.
  std::vector<std::string> rows;
  std::stringstream ss(pane.Capture(false));
  for (std::string line; std::getline(ss, line);) rows.push_back(line);
  ASSERT_GT(rows.size(), 7u);
  EXPECT_NE(rows[7].find("v1.0"), std::string::npos) << pane.Capture(false);
  EXPECT_EQ(pane.Format("#{cursor_x},#{cursor_y}"), "0,24");
}

TEST(EndToEnd, FollowsTheTerminalSize) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Pane pane(100, 30, "COLORTERM=truecolor");
  ASSERT_TRUE(pane.WaitForMenu()) << pane.Capture(false);
  // Too small for the picture, so the program has to show the size it needs in place of the menu.
  pane.Tmux("resize-window -x 70 -y 20");
  EXPECT_TRUE(WaitFor([&] { return pane.Shows("80x25"); })) << pane.Capture(false);
  EXPECT_FALSE(pane.Shows("CoDeR"));
  pane.Tmux("resize-window -x 84 -y 27");
  bool back = WaitFor([&] {
    Found f = Find(ParseCapture(pane.Capture(true)), "CoDeR");
    // The margins at 84 by 27 are (84 - 80) / 2 = 2 columns and (27 - 25) / 2 = 1 row: the menu
    // has to be centred anew, not put back where it was.
    return f.x == 2 + 35 && f.y == 1 + 19;
  });
  EXPECT_TRUE(back) << pane.Capture(false);
  EXPECT_FALSE(pane.Shows("80x25"));
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForEnd());
  EXPECT_EQ(pane.ExitCode(), 0);
}

TEST(EndToEnd, WithoutATerminalOneLineAndExitCodeOne) {
  char tmpl[] = "/tmp/tvx-e2e-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  int status = 0;
  // Neither stdin nor stdout is a terminal here, as stdout is popen's pipe. stderr goes to a file
  // so the two can be checked apart.
  std::string out = Shell(std::string(TVX_APP_BINARY) + " < /dev/null 2> " + dir + "/err", &status);
  std::string err = ReadFile(dir + "/err");
  Shell("rm -rf " + Quote(dir));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out, "") << "nothing on stdout";
  ASSERT_FALSE(err.empty());
  // The first newline has to be the last character, which rules out both a second line and a
  // missing line end.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "exactly one line: " << err;
  EXPECT_NE(err.find("terminal"), std::string::npos) << err;
}
