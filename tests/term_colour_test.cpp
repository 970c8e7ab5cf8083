// How the terminal front end picks its colours: the environment, the terminfo entry read
// from the database files, the --colors values, the answers to the start-up colour query;
// and the built program on a pseudo-terminal, with this test as the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/vga.h"
#include "pty_run.h"
#include "term/colour.h"
#include "term/term_frontend.h"
#include "term/terminfo.h"

using term::ColourDepth;

namespace {

// mkdtemp fills in the X's of tmpl itself and returns a pointer into it, so the path is copied
// into the string before the array goes. An empty string means no directory was made; a directory
// that was made is the caller's to remove.
std::string TempDir() {
  char tmpl[] = "/tmp/tvx-colour-XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  return d != nullptr ? d : "";
}

// The stream closes as the function returns, so the bytes are in the file before tic or a lookup
// opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// A compiled entry as the terminfo compiler lays it out, with no strings: the header,
// the names, the booleans, the numbers (16 or 32 bits each).
std::string Entry(bool wide, const std::string& names, int bools,
                  const std::vector<long>& numbers) {
  // The header is six 16-bit values: the magic, the size of the names, the count of booleans, the
  // count of numbers, and two zeros for the string offsets and the string table, as there are no
  // strings.
  std::string b;
  // Low byte first, whatever the machine's own order: 0x0102 becomes 02 01, and -1 becomes FF FF,
  // the mark of an absent number.
  auto put16 = [&b](int v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
  };
  // Octal, as terminfo writes its magic numbers: 0432 is 0x11A, stored as 1A 01, for 16-bit
  // numbers; 01036 is 0x21E, stored as 1E 02, for 32-bit ones.
  put16(wide ? 01036 : 0432);
  // The size counts the NUL that ends the names, so one more than the string's length.
  put16(static_cast<int>(names.size() + 1));
  put16(bools);
  put16(static_cast<int>(numbers.size()));
  put16(0);
  put16(0);
  b += names;
  b += '\0';
  b.append(static_cast<std::size_t>(bools), '\1');
  // The numbers start at an even offset. With "tvx-direct|test" and 3 booleans, 12 + 16 + 3 is 31,
  // so one zero byte goes in and the numbers start at 32.
  if (b.size() % 2 != 0) b += '\0';
  for (long v : numbers) {
    // The low half goes first. 0x1000000 has a low half of 0 and a high half of 0x100, which gives
    // the bytes 00 00 00 01; in a 16-bit entry the high half is dropped, and -1 still comes out as
    // FF FF.
    put16(static_cast<int>(v & 0xFFFF));
    if (wide) put16(static_cast<int>((v >> 16) & 0xFFFF));
  }
  return b;
}

// Numbers up to max_colors (index 13), which gets colours.
std::vector<long> NumbersWithColours(long colours) {
  // Fourteen numbers make index 13 the last one, so an entry cut by one byte loses part of the
  // colours. The others stay at -1, absent, but for the columns at index 0.
  std::vector<long> n(14, -1);
  n[0] = 80;
  n[13] = colours;
  return n;
}

// The shell gives a status other than 0 when it finds no tic, so a missing compiler and a failing
// one look the same here, and the tests that need it are skipped.
bool HaveTic() { return std::system("tic -V > /dev/null 2>&1") == 0; }

// Entries compiled by the system's own terminfo compiler into a directory of our own.
const std::string& TicDir() {
  // The lambda runs at the first call and its result stays for the whole test program, so the
  // entries are compiled once however many tests ask. A failed compile stays too, as an empty
  // string.
  static const std::string dir = [] {
    std::string d = TempDir();
    WriteFile(d + "/src",
              "tvx-test-8|eight colours,\n\tcols#80, colors#8, pairs#64,\n"
              "tvx-test-256|the 256-colour palette,\n\tcols#80, colors#256, pairs#32767,\n"
              "tvx-test-rgb|24-bit colour,\n\tcols#80, colors#0x1000000, pairs#0x10000, RGB,\n"
              "tvx-test-mono|no colours,\n\tcols#80,\n");
    // With -x, tic keeps RGB, which is not one of the standard capabilities; -o sends the entries
    // to the test's own directory and not to the user's or the system's database.
    std::string cmd = "tic -x -o " + d + " " + d + "/src > /dev/null 2>&1";
    // Gone with the test program; the path is kept apart, the statics end before this runs.
    static const std::string* made = new std::string(d);
    // A handler for atexit cannot capture, so it reaches the path through the static pointer. The
    // error code keeps a failed removal from throwing while the program exits, and the check for
    // an empty path covers a directory that was never made.
    std::atexit([] {
      std::error_code ignored;
      if (!made->empty()) std::filesystem::remove_all(*made, ignored);
    });
    // The handler is registered by now, so the directory goes even when tic fails.
    return std::system(cmd.c_str()) == 0 ? d : std::string();
  }();
  return dir;
}

}  // namespace

// The rows pin down which source wins. COLORTERM with a known value beats an entry of 8 colours,
// while "yes" changes nothing; a name ending in -direct beats an entry of 256, but needs something
// before the dash; and 88 colours are too few for the 256-colour mode, so they count as 16.
TEST(ColourDepth, FromTheEnvironmentAndTheEntry) {
  struct Case {
    const char* colorterm;
    const char* term;
    // -1 stands for no entry found, which is not the same as an entry with few colours:
    // "odd-256color" gives 256 colours with -1 but 16 with an entry that says 16.
    int terminfo_colours;
    ColourDepth want;
    // Null stands for a variable that is not set. The defaults let the rows that are not about
    // xterm or mlterm leave both versions out.
    const char* xterm_version = nullptr;
    const char* mlterm_version = nullptr;
  } cases[] = {
      {"truecolor", "xterm", 8, ColourDepth::kTrue},
      {"24bit", "vt100", -1, ColourDepth::kTrue},
      {"yes", "xterm", 8, ColourDepth::k16},
      {nullptr, "xterm-direct", -1, ColourDepth::kTrue},
      {nullptr, "xterm-direct", 256, ColourDepth::kTrue},
      {nullptr, "-direct", -1, ColourDepth::k16},
      {nullptr, "xterm-directx", -1, ColourDepth::k16},
      {nullptr, "tmux-256color", 256, ColourDepth::k256},
      {nullptr, "tvx-term", 1 << 24, ColourDepth::kTrue},
      {nullptr, "tvx-term", 256, ColourDepth::k256},
      {nullptr, "tvx-term", 88, ColourDepth::k16},
      {nullptr, "xterm", 8, ColourDepth::k16},
      // The entry knows better than the name.
      {nullptr, "odd-256color", 16, ColourDepth::k16},
      // No entry: the name decides.
      {nullptr, "odd-256color", -1, ColourDepth::k256},
      {"", "xterm", -1, ColourDepth::k16},
      {nullptr, nullptr, -1, ColourDepth::k16},
      // xterm takes direct colour from version 331 on, whatever its TERM says; a tmux or
      // a screen inside it inherits XTERM_VERSION and has not.
      {nullptr, "xterm", 8, ColourDepth::kTrue, "XTerm(379)"},
      {nullptr, "xterm-256color", 256, ColourDepth::kTrue, "XTerm(331)"},
      {nullptr, "xterm", 8, ColourDepth::k16, "XTerm(330)"},
      {nullptr, "xterm", 8, ColourDepth::k16, "XTerm"},
      {nullptr, "xterm", 8, ColourDepth::k16, ""},
      {nullptr, "screen", 8, ColourDepth::k16, "XTerm(379)"},
      {nullptr, "tmux-256color", 256, ColourDepth::k256, "XTerm(379)"},
      {nullptr, "mlterm", 8, ColourDepth::kTrue, nullptr, "3.9.0"},
      {nullptr, "mlterm-256color", 256, ColourDepth::kTrue, nullptr, "3.9.0"},
      {nullptr, "mlterm", 8, ColourDepth::k16, nullptr, ""},
      {nullptr, "screen", 8, ColourDepth::k16, nullptr, "3.9.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.colorterm ? c.colorterm : "-") << " " << (c.term ? c.term : "-") << " "
                 << c.terminfo_colours << " " << (c.xterm_version ? c.xterm_version : "-"));
    EXPECT_EQ(
        term::DepthFrom(c.colorterm, c.term, c.terminfo_colours, c.xterm_version, c.mlterm_version),
        c.want);
  }
}

TEST(ColourDepth, TheLinuxConsoleIsNotAskedAboutDirectColour) {
  // A name that goes on after "linux" counts as the console too, while a name nobody knows is
  // still asked.
  for (const char* name : {"linux", "linux-16color"}) EXPECT_FALSE(term::AsksForDirectColour(name));
  for (const char* name : {"xterm", "st-256color", "tvx-nowhere"})
    EXPECT_TRUE(term::AsksForDirectColour(name));
}

TEST(ColourDepth, ColoursOption) {
  struct Case {
    const char* value;
    bool ok;
    ColourDepth want;  // refused: what was there before stays
  } cases[] = {
      {"16", true, ColourDepth::k16},      {"256", true, ColourDepth::k256},
      {"24bit", true, ColourDepth::kTrue}, {"palette", true, ColourDepth::kPalette},
      {"24", false, ColourDepth::k256},    {"truecolor", false, ColourDepth::k256},
      {"", false, ColourDepth::k256},      {"Palette", false, ColourDepth::k256},
      {"16 ", false, ColourDepth::k256},   {nullptr, false, ColourDepth::k256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "null");
    // The depth starts at a value that shows what the call did. An accepted "256" starts from 16
    // colours, so it has to change something; the other accepted values and the refused ones start
    // from 256, which a refusal must leave as it is.
    ColourDepth d = c.ok && c.want == ColourDepth::k256 ? ColourDepth::k16 : ColourDepth::k256;
    EXPECT_EQ(term::ParseColourOption(c.value, d), c.ok);
    EXPECT_EQ(d, c.want);
  }
}

TEST(ColourDepth, PaletteSlotsHoldWhatSixteenColoursWouldShowAnyway) {
  // A terminal that ignores OSC 4 shows the palette mode as the 16-colour mode.
  vga::Machine m;
  vga::Reset(m, 0);
  for (int c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    // Reducing a text colour to sixteen has to give the same number as its slot, so cells written
    // with that number look alike whether or not the terminal lets its slots be set.
    EXPECT_EQ(term::Reduce(ColourDepth::k16, vga::TextColourRgb(m, c)),
              static_cast<term::Emitted>(term::PaletteSlot(c)));
    // The mapping undoes itself: a colour either keeps its number or trades places with one other,
    // so the same function goes from colour to slot and back.
    EXPECT_EQ(term::PaletteSlot(term::PaletteSlot(c)), c);
  }
}

TEST(Terminfo, ColoursOfCompiledEntries) {
  std::string legacy = Entry(false, "tvx|test", 2, NumbersWithColours(8));
  std::string padded = Entry(false, "tvx|tests", 2, NumbersWithColours(256));  // odd: a pad byte
  std::string wide = Entry(true, "tvx-direct|test", 3, NumbersWithColours(0x1000000));
  std::string bad_magic = legacy;
  // The low byte of the magic was 1A. Nothing else in the entry changes, so a refusal can come
  // from the magic alone.
  bad_magic[0] = 0x1B;
  // The wanted value is -1 for a damaged entry and for one that gives no number of colours. 0x8000
  // is negative as a signed 16-bit value, so it counts as absent. The row with too few numbers has
  // 13 of them, all 8, so reading the last one instead of index 13 would show up as 8.
  struct Case {
    const char* what;
    std::string bytes;
    int want;
  } cases[] = {
      {"16-bit numbers", legacy, 8},
      {"a pad byte before the numbers", padded, 256},
      {"32-bit numbers", wide, 0x1000000},
      {"16-bit, more than 15 bits", Entry(false, "t", 0, NumbersWithColours(0x8000)), -1},
      {"absent", Entry(false, "t", 0, NumbersWithColours(-1)), -1},
      {"cancelled", Entry(true, "t", 0, NumbersWithColours(-2)), -1},
      {"too few numbers", Entry(false, "t", 0, std::vector<long>(13, 8)), -1},
      {"cut short", legacy.substr(0, legacy.size() - 1), -1},
      {"not an entry", bad_magic, -1},
      {"empty", "", -1},
  };
  // A pad byte left unread, or numbers read in the wrong width, would shift index 13 and give
  // another value than the one put in.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(term::TerminfoColours(c.bytes), c.want);
  }
}

TEST(Terminfo, EntriesTheCompilerWrote) {
  if (!HaveTic()) GTEST_SKIP() << "tic (ncurses-bin) is not installed";
  // tic is there at this point, so an empty directory name means the compile failed, and that is a
  // failure rather than a reason to skip.
  ASSERT_FALSE(TicDir().empty());
  // The test's own directory is the whole search list, so no entry installed on the system can
  // answer. An entry without colours and a name without an entry both give -1.
  std::vector<std::string> dirs = {TicDir()};
  struct Case {
    const char* name;
    int want;
  } cases[] = {
      {"tvx-test-8", 8},     {"tvx-test-256", 256}, {"tvx-test-rgb", 0x1000000},
      {"tvx-test-mono", -1}, {"tvx-test-none", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(term::TerminfoColoursOf(dirs, c.name), c.want);
  }
}

TEST(Terminfo, SearchOrder) {
  // TERMINFO comes first, then the home directory's folder, then the parts of TERMINFO_DIRS, then
  // the system's. The empty part after the last colon adds no empty path to the list.
  EXPECT_EQ(term::TerminfoDirs("/ti", "/home/u", "/a::/b:"),
            (std::vector<std::string>{"/ti", "/home/u/.terminfo", "/a", "/b", "/etc/terminfo",
                                      "/lib/terminfo", "/usr/share/terminfo"}));
  // An unset variable adds nothing, and an empty home must not turn into "/.terminfo".
  EXPECT_EQ(term::TerminfoDirs(nullptr, "", nullptr),
            (std::vector<std::string>{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}));

  std::string d = TempDir();
  // Parents stand before their children in the list, since mkdir makes one level at a time.
  for (const char* sub : {"/one", "/one/x", "/two", "/two/x", "/two/79"})
    ::mkdir((d + sub).c_str(), 0700);
  // The same name in two directories with different contents: the earlier directory in the list
  // has to win, and "/none", which does not exist, is passed over.
  WriteFile(d + "/one/x/xt", "1");
  WriteFile(d + "/two/x/xt", "2");
  WriteFile(d + "/two/79/yt", "3");  // a first letter's hex code, as on case-blind file systems
  std::vector<std::string> dirs = {d + "/none", d + "/one", d + "/two"};
  EXPECT_EQ(term::FindTerminfo(dirs, "xt"), d + "/one/x/xt");
  EXPECT_EQ(term::FindTerminfo(dirs, "yt"), d + "/two/79/yt");
  EXPECT_EQ(term::FindTerminfo(dirs, "zt"), "");
  // These names have to be refused, not just missed. Under /one, with '.' as the first letter,
  // "../two/x/xt" would spell /one/./../two/x/xt, and that file exists.
  for (const char* name : {"", "x/xt", "../two/x/xt", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(term::FindTerminfo(dirs, name), "");
  }
  std::string cmd = "rm -rf " + d;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(PaletteQuery, AnswersPickedOutOfWhatTheTerminalSends) {
  std::string all16;
  for (int n = 0; n < 16; ++n) all16 += "\x1b]4;" + std::to_string(n) + ";rgb:0000/0000/0000\x07";
  // The answer to the device attributes request. Terminals commonly give it even when they know
  // nothing of colour slots, so it marks the end of the answers.
  const std::string da1 = "\x1b[?62;22c";
  // The scan takes the answers out and leaves the keys in rest, in their order. An answer that has
  // not ended yet stays in rest as well, from its escape on, as its remaining bytes may still
  // come.
  struct Case {
    const char* what;
    std::string in;
    int colours;
    bool finished;
    std::string rest;
    bool direct = false;
    // A colour counts as answered even when its text is not kept. The one with "\x1b[2J" inside
    // would clear the screen if it were sent back, so its slot stays empty though colours is 1.
    std::string slot3 = "";  // slot 3's colour as kept to give back
  } cases[] = {
      {"xterm: sixteen colours, then DA1", all16 + da1, 16, true, "", false, "rgb:0000/0000/0000"},
      {"ended by ST", "\x1b]4;3;rgb:cdcd/0000/cdcd\x1b\\" + da1, 1, true, "", false,
       "rgb:cdcd/0000/cdcd"},
      {"a colour not to be sent back", "\x1b]4;3;rgb:cd;0\x1b[2J\x07" + da1, 1, true, "", false,
       ""},
      {"the direct colour kept", "\x1bP1$r0;38:2::1:2:3m\x1b\\" + da1, 0, true, "", true},
      {"the direct colour kept, semicolons", "\x1bP1$r0;38;2;1;2;3m\x1b\\" + da1, 0, true, "",
       true},
      {"the direct colour reduced", "\x1bP1$r0;38;5;16m\x1b\\" + da1, 0, true, "", false},
      {"DECRQSS refused", "\x1bP0$r\x1b\\" + da1, 0, true, "", false},
      {"DA1 alone: no colours to be had", da1, 0, true, ""},
      {"nothing yet", "", 0, false, ""},
      {"an answer still coming", "\x1b]4;0;rgb:00", 0, false, "\x1b]4;0;rgb:00"},
      {"DA1 still coming", "\x1b]4;0;rgb:0/0/0\x07\x1b[?62", 1, false, "\x1b[?62"},
      {"keys before, between and after", "a\x1b[A\x1b]4;1;rgb:cd/00/00\x07\rb" + da1 + "\x1b[Bc", 1,
       true, "a\x1b[A\rb\x1b[Bc"},
      {"an answer of another kind", "\x1b]11;rgb:0/0/0\x07" + da1, 0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    term::QueryReplies r = term::ScanQueryReplies(c.in);
    EXPECT_EQ(r.colours, c.colours);
    EXPECT_EQ(r.finished, c.finished);
    EXPECT_EQ(r.rest, c.rest);
    EXPECT_EQ(r.direct, c.direct);
    EXPECT_EQ(r.slots[3], c.slot3);
  }
}

namespace {

using tvxtest::PtyRun;

// The search goes on one byte after each match, so overlapping matches would count. The sequences
// counted here start with an escape and hold no other, so they cannot overlap.
std::size_t Count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(TerminalStart, WithoutAUsableTermOneLineNamingItAndExitCodeOne) {
  // A name without "=" takes the variable out of the program's environment, while "TERM=" leaves
  // it there but empty; the message has to tell the two apart.
  const struct {
    const char* env;
    const char* says;
  } cases[] = {
      {"TERM", "TERM is not set"}, {"TERM=", "TERM is empty"}, {"TERM=dumb", "TERM is dumb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    PtyRun run({c.env});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_TRUE(run.out.empty()) << "nothing on the terminal: " << run.out.substr(0, 120);
    ASSERT_FALSE(run.err.empty());
    // The first line end is also the last byte, so there is one line and it is finished.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "exactly one line: " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST(TerminalStart, ColourDepthAsTheEntryAndTheEnvironmentSay) {
  if (!HaveTic()) GTEST_SKIP() << "tic (ncurses-bin) is not installed";
  ASSERT_FALSE(TicDir().empty());
  const std::string terminfo = "TERMINFO=" + TicDir();
  // The entries come from the test's directory through TERMINFO. "tvx-nowhere-direct" has no entry
  // there, so its name decides, and in the last row COLORTERM overrides an entry of 8 colours.
  struct Case {
    std::vector<std::string> env;
    // The start of the SGR code tells the depth: "48;5;" sets a background from the 256-colour
    // palette, "48;2;" one in 24-bit colour.
    const char* background;  // of the first fade frame's cells
  } cases[] = {
      {{"TERM=tvx-test-256", terminfo}, "48;5;"},
      {{"TERM=tvx-test-rgb", terminfo}, "48;2;"},
      {{"TERM=tvx-nowhere-direct", terminfo}, "48;2;"},
      {{"TERM=tvx-test-8", terminfo, "COLORTERM=truecolor"}, "48;2;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env[0]);
    PtyRun run(c.env);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.ReadUntil(c.background)) << run.out;
    EXPECT_EQ(run.out.find("\x1b]4;"), std::string::npos) << "no colour query, no slots set";
    run.Signal(SIGTERM);
    // A run ended by a signal gives 128 plus its number, so 143 for SIGTERM.
    EXPECT_EQ(run.Wait(), 128 + SIGTERM);
  }
}

TEST(TerminalStart, ColoursOptionOverridesTheGuess) {
  struct Case {
    const char* arg;
    std::vector<std::string> env;
    // Sixteen colours need neither 38 nor 48, so that row waits for the screen to be cleared
    // instead of for a colour.
    const char* shows;                // in what the run writes
    std::vector<std::string> absent;  // nowhere in it
  } cases[] = {
      // A terminal that would have been asked.
      {"--colors=16", {"TERM=tvx-nowhere"}, "\x1b[2J", {"38;", "48;", "\x1b]4;"}},
      {"--colors=256", {"TERM=tvx-nowhere"}, "48;5;", {"38;2;", "48;2;", "\x1b]4;"}},
      {"--colors=24bit", {"TERM=tvx-nowhere"}, "48;2;", {"38;5;", "48;5;", "\x1b]4;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    PtyRun run(c.env, c.arg);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.ReadUntil(c.shows)) << run.out.substr(0, 400);
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 128 + SIGTERM);
    // Looked for once the program has ended, so that its last output counts as well as its first
    // frame.
    for (const std::string& a : c.absent) EXPECT_EQ(run.out.find(a), std::string::npos) << a;
    // "?\a" is how a question about a slot ends, "\x1bP$q" how the question about direct colour
    // begins, and "\x1b]104" gives the slots back, which has no place where none was set.
    EXPECT_EQ(run.out.find("?\a"), std::string::npos) << "no query";
    EXPECT_EQ(run.out.find("\x1bP$q"), std::string::npos) << "no query";
    EXPECT_EQ(run.out.find("\x1b]104"), std::string::npos);
  }
}

TEST(TerminalStart, AForcedPaletteModeAsksForTheSlotsAndFallsBackWhereNoAnswerComes) {
  std::string all16;
  for (int n = 0; n < 16; ++n) all16 += "\x1b]4;" + std::to_string(n) + ";rgb:0000/0000/0000\x07";
  const struct {
    const char* what;
    std::string answer;
    bool palette;
  } cases[] = {{"answered", all16 + "\x1b[?62;22c", true},
               {"DA1 alone, as screen answers", "\x1b[?62;22c", false},
               {"nothing", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Even a 24-bit terminal: the option has the last word.
    PtyRun run({"TERM=xterm-256color", "COLORTERM=truecolor"}, "--colors=palette");
    ASSERT_TRUE(run.started());
    // The question for slot 15 and the device attributes request right after it are the last
    // things asked, so an answer typed from here on cannot come too early.
    ASSERT_TRUE(run.ReadUntil("\x1b]4;15;?\a\x1b[c")) << run.out;
    EXPECT_EQ(run.out.find("\x1bP$q"), std::string::npos) << "no question of 24-bit colour";
    // Output from here on is what the program made of the answer. The questions hold "\x1b]4;" as
    // well and would spoil the checks below if they were included.
    const std::size_t asked = run.out.size();
    // In the last row nothing is typed at all, so the program has to stop waiting by itself.
    if (!c.answer.empty()) run.Type(c.answer);
    ASSERT_TRUE(run.ReadUntil(c.palette ? "\x1b]4;7;rgb:aa/aa/aa\x1b\\" : "\x1b[2J", asked));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 128 + SIGTERM);
    const std::string shown = run.out.substr(asked);
    // The palette mode and the 16-colour fallback both write cells in plain SGR colours; what
    // tells them apart is whether slots are set and given back.
    EXPECT_EQ(shown.find("38;"), std::string::npos);
    EXPECT_EQ(shown.find("48;"), std::string::npos);
    EXPECT_EQ(shown.find("\x1b]4;") != std::string::npos, c.palette);
    EXPECT_EQ(shown.find("\x1b]104") != std::string::npos, c.palette);
    // Falling back from a mode the user asked for is told in one line on the error output; getting
    // that mode is silent.
    EXPECT_EQ(run.err.empty(), c.palette) << run.err;
    if (!c.palette) {
      EXPECT_NE(run.err.find("16 colours"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
  }
}

TEST(TerminalStart, SixteenColourTerminalThatAnswersIsDrivenThroughItsSlots) {
  std::string all16;
  // These answers end in ST where the forced mode's test ends them in BEL, so both ways to end one
  // are met.
  for (int n = 0; n < 16; ++n) all16 += "\x1b]4;" + std::to_string(n) + ";rgb:0000/0000/0000\x1b\\";
  struct Case {
    const char* what;
    std::string answer;  // to the query; nullptr-like "" sends nothing at all
    bool palette;
    bool escape;  // the program ends by Escape, else by SIGTERM
    bool stop;    // a stop and a continue first
  } cases[] = {
      {"answers the colours", all16 + "\x1b[?62;22c", true, true, false},
      {"answers the colours, ended by a signal", all16 + "\x1b[?62;22c", true, false, false},
      {"answers the colours, stopped and continued", all16 + "\x1b[?62;22c", true, false, true},
      {"answers DA1 alone", "\x1b[?1;2c", false, false, false},
      {"answers nothing", "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyRun run({"TERM=tvx-nowhere"});  // no entry, no "256color": sixteen colours
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.ReadUntil("\x1b[c")) << run.out;
    // The device attributes request goes out after the questions, so all sixteen are in the output
    // by now.
    for (int n = 0; n < 16; ++n)
      EXPECT_NE(run.out.find("\x1b]4;" + std::to_string(n) + ";?\a"), std::string::npos) << n;
    std::size_t asked = run.out.size();
    if (!c.answer.empty()) run.Type(c.answer);

    // The first frame: light grey is the DAC's, and the cells are in plain SGR colours.
    const std::string grey = "\x1b]4;7;rgb:aa/aa/aa\x1b\\";
    ASSERT_TRUE(run.ReadUntil(c.palette ? grey : "\x1b[2J", asked)) << run.out.substr(asked);
    const std::string reset = "\x1b]104";
    if (c.stop) {
      // The terminal's colours back for the stop; all the slots set again after it,
      // black 0 too, which no fade changes. (Here the stop itself is discarded: the
      // test's pseudo-terminal leaves the program an orphaned process group.)
      std::size_t before = run.out.size();
      // The output's length is taken before the signal, so the reset found next belongs to the
      // stop. The search for slot 0 then starts at that reset, which proves the order: given back
      // first, set again after.
      run.Signal(SIGTSTP);
      ASSERT_TRUE(run.ReadUntil(reset, before)) << run.out.substr(before);
      ASSERT_TRUE(run.ReadUntil("\x1b]4;0;rgb:00/00/00", run.out.find(reset, before)))
          << run.out.substr(before);
    }
    if (c.escape)
      run.Type("\x1b");
    else
      run.Signal(SIGTERM);
    int code = run.Wait();
    EXPECT_EQ(code, c.escape ? 0 : 128 + SIGTERM);
    std::string shown = run.out.substr(asked);
    EXPECT_EQ(shown.find("38;"), std::string::npos);
    EXPECT_EQ(shown.find("48;"), std::string::npos);
    if (c.palette) {
      // Fades go through the slots; the terminal's own colours come back after the last
      // setting.
      EXPECT_GE(Count(shown, "\x1b]4;"), c.escape ? 16u * 4 : 16u);
      // One reset at the end, and one more for the stop.
      EXPECT_EQ(Count(shown, reset), c.stop ? 2u : 1u);
      // A setting after the last reset would leave the user's terminal with the program's colours.
      EXPECT_GT(shown.rfind(reset), shown.rfind("\x1b]4;"));
    } else {
      EXPECT_EQ(shown.find("\x1b]4;"), std::string::npos);
      EXPECT_EQ(shown.find(reset), std::string::npos);
      EXPECT_NE(shown.find("\x1b[9"), std::string::npos) << "bright SGR colours";
    }
  }
}

TEST(TerminalStart, KeysTypedWhileTheAnswersComeAreKept) {
  // One slot answered is enough for the palette mode; the answers need not cover all sixteen.
  const std::string colour = "\x1b]4;1;rgb:cdcd/0000/0000\x1b\\";
  const std::string da1 = "\x1b[?62;22c";
  ::setenv("TERM", "tvx-nowhere", 1);  // which the front end may be asked about
  const std::string kept = "\x1bP1$r0;38:2::1:2:3m\x1b\\";  // xterm's
  const std::string reduced = "\x1bP1$r0;38;5;16m\x1b\\";   // mlterm's
  // x, y and z stand before, between and after the answers, so a key lost or moved at any of these
  // places shows in the string compared below.
  struct Case {
    const char* what;
    ColourDepth depth;
    bool ask;
    std::string typed;  // by the user and the terminal, in the order they come
    ColourDepth want;
  } cases[] = {
      {"the colours answered", ColourDepth::k16, true, "x" + colour + "y" + da1 + "z",
       ColourDepth::kPalette},
      {"DA1 alone", ColourDepth::k16, true, "xy" + da1 + "z", ColourDepth::k16},
      {"the direct colour kept", ColourDepth::k16, true, "x" + kept + colour + "y" + da1 + "z",
       ColourDepth::kTrue},
      {"the direct colour kept, 256 colours", ColourDepth::k256, true, "x" + kept + "y" + da1 + "z",
       ColourDepth::kTrue},
      {"the direct colour reduced", ColourDepth::k256, true, "x" + reduced + "y" + da1 + "z",
       ColourDepth::k256},
      {"a 24-bit terminal is not asked", ColourDepth::kTrue, true, "xyz", ColourDepth::kTrue},
      {"the palette mode forced, answered", ColourDepth::kPalette, false,
       "x" + colour + "y" + da1 + "z", ColourDepth::kPalette},
      {"the palette mode forced, no answer", ColourDepth::kPalette, false, "xy" + da1 + "z",
       ColourDepth::k16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    std::string sent;  // what the front end writes
    // Adds what has arrived to sent and tells whether there was anything; false on a timeout or a
    // failed read. With 0 it does not wait.
    auto read_some = [&](int ms) {
      pollfd pfd{master, POLLIN, 0};
      char buf[4096];
      if (::poll(&pfd, 1, ms) <= 0) return false;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) sent.append(buf, static_cast<std::size_t>(n));
      return n > 0;
    };
    // A front end that asks nothing sends no device attributes request, and the terminal's thread
    // would wait out its ten seconds for one.
    const bool asked = (c.ask && c.depth != ColourDepth::kTrue) || c.depth == ColourDepth::kPalette;
    // The slots matter at 16 colours or in the forced palette mode. At 256 colours the question is
    // about direct colour alone.
    const bool asked_colours =
        (c.ask && c.depth == ColourDepth::k16) || c.depth == ColourDepth::kPalette;
    // Open waits for the answers, so the terminal's side needs a thread of its own. It holds its
    // bytes back until the request has come, then writes keys and answers in one go. Both threads
    // use sent, so the test does not touch it between here and the join.
    std::thread terminal([&] {
      const std::int64_t deadline = tvxtest::Monotonic() + 10'000'000'000;
      while (asked && sent.find("\x1b[c") == std::string::npos && tvxtest::Monotonic() < deadline)
        read_some(100);
      if (::write(master, c.typed.data(), c.typed.size()) < 0) std::perror("write");
    });
    {
      term::TerminalFrontEnd fe(slave, slave, c.depth, c.ask);
      std::string error;
      bool opened = fe.Open(error);
      // Joined before the assertion: a failed one returns from the test, and destroying a thread
      // still joinable ends the whole process. From here on sent belongs to this thread alone.
      terminal.join();
      ASSERT_TRUE(opened) << error;
      while (read_some(0)) {
      }
      // The first slot sequence written, if there is one, has to be the question for slot 0; a
      // colour set before asking would make the two positions differ.
      EXPECT_EQ(sent.find("\x1b]4;"), asked_colours ? sent.find("\x1b]4;0;?") : std::string::npos)
          << "asked only when it may change something";
      // A forced palette mode comes with ask off, so it asks for the slots but not about direct
      // colour.
      EXPECT_EQ(sent.find("\x1bP$qm") != std::string::npos, c.ask && c.depth != ColourDepth::kTrue);
      EXPECT_EQ(fe.depth(), c.want);
      // The keys typed during Open were read along with the answers; they have to come out here,
      // in order and with nothing of the answers among them.
      fe.PollKeys(false);
      std::string keys;
      for (const vga::Key& k : fe.machine.keys) keys += static_cast<char>(k.ch);
      EXPECT_EQ(keys, "xyz");
      // Emptied so that the check for the reset sees what is written at the end and nothing
      // earlier.
      sent.clear();
      fe.Finish(0);
    }
    // Reads until the front end has been quiet for 200 ms. It is gone by now, but the slave side
    // stays open until its last output has been taken.
    while (read_some(200)) {
    }
    // The depth reached decides, not the one asked for: a forced palette mode without answers ends
    // at 16 colours and has no slots to give back.
    EXPECT_EQ(sent.find("\x1b]104") != std::string::npos, c.want == ColourDepth::kPalette)
        << "the terminal's own colours back at the end";
    ::close(slave);
    ::close(master);
  }
}
