// Whole applications typed from the menu, and the files they leave in the current
// directory, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/record.h"
#include "app/tvx_app.h"
#include "console/textfile.h"
#include "screens/APPLY4.h"
#include "screens/APPLY7.h"
#include "support.h"

using console::Headless;
using tvxtest::At;
using tvxtest::Cp;
using namespace std::string_literals;
namespace fs = std::filesystem;
using tvxtest::Slurp;

namespace {
const std::string kDown("\0P", 2), kUp("\0H", 2), kLeft("\0K", 2), kRight("\0M", 2);
const std::string kEsc = "\x1b";
const std::string kToCoder = kDown + "\r";           // from the information item
const std::string kToBoard = kDown + kRight + "\r";  // likewise

// The personal-data page as typed, and as the file holds it.
std::string Personal(const std::string& alias, const std::string& short_handle) {
  return alias + "\r" + short_handle + "\r" +
         "Ann Lee\rTLX, ABC\rcoder\r12\r31\r75\r+1 555 0100\r\r12 Main St\r c/o Lee \r"
         "x@y.z\rOslo / NO\r7\r";
}
std::string PersonalLines(const std::string& alias, const std::string& short_handle) {
  return Cp(alias + "\r\n" + short_handle + "\r\n" +
            "αnn Lεε\r\nTLX, αBC\r\ncφdεr\r\n12\r\n31\r\n75\r\n+1 555 0100\r\n\r\n"
            "12 Mα¡n St\r\n c/φ Lεε \r\nx@y.z\r\nφslφ / Nφ\r\n7\r\n");
}

// Coder pages: no sysop (an "x" and an Enter refused first), the boxes Space, Escape,
// "x", the other-language box Enter, doors "y".
const std::string kCoderPlain =
    "x\rn"
    "5\r"
    " "
    "\x1b"
    "x"
    "\r"
    "y";
const std::string kCoderPlainLines =
    Cp("n\r\n"
       "\r\n\r\n\r\n\r\n\r\n"
       "5\r\n"
       "Y\r\n"
       "\x1b\r\n"
       "x\r\n"
       "\r\n"
       "y\r\n");
// Coder pages: a sysop with a board name one too long, an arrow in the first box (its 0
// for that box, its code for the next), the other language ticked.
const std::string kBoard = "Night Owl BBS Southside\r2\r555-0199\r555-0198\rsecret\r";
const std::string kCoderSysop = "Y" + kBoard + "5\r" + kRight + " " + " " + "pascal\r" + "N";
const std::string kCoderSysopLines = Cp("Y\r\n"
                                        "N¡ght φwl BBS Sφuths¡d\r\n"
                                        "2\r\n"
                                        "555-0199\r\n"
                                        "555-0198\r\n"
                                        "sεcrεt\r\n"
                                        "5\r\n") +
                                     "\0\r\n"s +
                                     Cp("M\r\n"
                                        "Y\r\n"
                                        "pαscαl\r\n"
                                        "N\r\n");

// Board pages after the two boxes: the name takes all 23, the 24-hour question refuses
// "x" and Enter before its "Y".
const std::string kBoardRest = kBoard +
                               "3\r"
                               "x\rY"
                               "TLX\r"
                               "FidoNet, TLXnet\r";
std::string BoardLines(char hq, char distro) {
  return std::string{hq} + "\r\n" + std::string{distro} + "\r\n" +
         Cp("N¡ght φwl BBS Sφuths¡dε\r\n"
            "2\r\n"
            "555-0199\r\n"
            "555-0198\r\n"
            "sεcrεt\r\n"
            "3\r\n"
            "Y\r\n"
            "TLX\r\n"
            "F¡dφNεt, TLXnεt\r\n");
}

// Each test in a directory of its own, which is the program's current directory.
class Forms : public tvxtest::InTempDir {
 protected:
  // Every entry of the directory (hidden ones too) with its content; a directory as "<dir>".
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      out[name] = e.is_directory() ? "<dir>" : Slurp(e.path());
    }
    return out;
  }
};

// A run of the whole program. `raised` is the screen as last shown with the pages rolled
// up (the form's last sweep); closing_frames counts frames of the given closing image.
struct AppRun {
  Headless fe;
  int code = -1;
  std::uint8_t raised[4320] = {};
  int closing_frames = 0;
  bool closing_reset = true;  // the closing image only ever shown on a reset display
  bool secret_shown = false;

  AppRun(const std::string& keys, const std::uint8_t* closing = IMAGEDATA4) : fe(keys) {
    const std::string secret = Cp("sεcrεt");
    fe.on_frame = [this, closing, secret](const vga::Machine& m, std::int64_t) {
      if (vga::PresetRowScan(m) == 15) std::memcpy(raised, m.mem, sizeof raised);
      if (std::memcmp(m.mem, closing, 160 * 24) == 0) {
        ++closing_frames;
        if (vga::PresetRowScan(m) != 0) closing_reset = false;
      }
      std::string chars;
      for (int i = 0; i < 4320; i += 2) chars += static_cast<char>(m.mem[i]);
      if (chars.find(secret) != std::string::npos) secret_shown = true;
    };
    code = console::Run(fe, TVX_APP);
  }
  tvxtest::Cell RaisedAt(int x, int y) const {
    const std::uint8_t* c = raised + 160 * (y - 1) + 2 * (x - 1);
    return {c[0], c[1]};
  }
  std::string RaisedText(int x, int y, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(RaisedAt(x + i, y).ch);
    return s;
  }
};
}  // namespace

TEST_F(Forms, CoderWithoutSysopOrOtherLanguage) {
  AppRun r(kToCoder + Personal("bob", "bob") + kCoderPlain + "k" + kEsc);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.fe.report, "");
  EXPECT_EQ(r.fe.KeysLeft(), 0u);
  // The board fields and the other language were never asked: their lines stay empty.
  std::map<std::string, std::string> want = {
      {"bφb-cod.tvx", PersonalLines("bφb", "bφb") + kCoderPlainLines}};
  EXPECT_EQ(Files(), want);
  struct stat st;
  ASSERT_EQ(stat("bφb-cod.tvx", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The closing screen came, on a reset display, and the menu is back on the coder item.
  EXPECT_GT(r.closing_frames, 0);
  EXPECT_TRUE(r.closing_reset);
  EXPECT_EQ(curseur % 3, 1);
}

TEST_F(Forms, CoderWithSysopAndOtherLanguage) {
  AppRun r(kToCoder + Personal("bob", "bob") + kCoderSysop + "k" + kEsc);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.fe.KeysLeft(), 0u);
  std::map<std::string, std::string> want = {
      {"bφb-cod.tvx", PersonalLines("bφb", "bφb") + kCoderSysopLines}};
  EXPECT_EQ(Files(), want);

  // The pages rolled up eleven rows: page one's answers in white in rows 2 to 13, page
  // two's in rows 15 to 19.
  EXPECT_EQ(r.RaisedText(28, 2, 23), Cp("bφb····················"));
  EXPECT_EQ(r.RaisedText(71, 2, 3), Cp("bφb"));
  EXPECT_EQ(r.RaisedText(28, 8, 24), Cp("·······················]"));
  EXPECT_EQ(r.RaisedText(28, 13, 2), "7\xfa");
  EXPECT_EQ(r.RaisedAt(28, 13).attr, 0x0F);
  EXPECT_EQ(r.RaisedText(28, 15, 1), "Y");
  EXPECT_EQ(r.RaisedText(28, 16, 22), Cp("N¡ght φwl BBS Sφuths¡d"));
  EXPECT_EQ(r.RaisedAt(28, 16).attr, 0x0F);
  // The last dot of the name's label is never the editor's.
  EXPECT_EQ(r.RaisedAt(50, 16).ch, 250);
  EXPECT_EQ(r.RaisedAt(50, 16).attr, 0x08);
  EXPECT_EQ(r.RaisedText(12, 17, 2), "2\xfa");
  EXPECT_EQ(r.RaisedText(30, 17, 21), Cp("555-0199·············"));
  EXPECT_EQ(r.RaisedText(30, 18, 21), Cp("555-0198·············"));
  // The new-user password stands on the screen as stars only.
  EXPECT_EQ(r.RaisedText(30, 19, 21), Cp("******···············"));
  EXPECT_EQ(r.RaisedAt(30, 19).attr, 0x0F);
  EXPECT_FALSE(r.secret_shown);
}

TEST_F(Forms, BoardBoxCombinations) {
  struct {
    const char* name;
    std::string boxes;
    char hq, distro;
  } cases[] = {
      {"neither", "\r\r", '\0', '\0'},
      {"headquarters only", " \r", 'Y', '\0'},
      {"distribution only", "\r ", '\0', 'Y'},
      {"both, after keys the boxes ignore", "x" + kRight + " " + kEsc + "a ", 'Y', 'Y'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "bφb-dist.tvx");
    AppRun r(kToBoard + Personal("bob", "bob") + c.boxes + kBoardRest + "k" + kEsc, IMAGEDATA9);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.fe.KeysLeft(), 0u);
    std::map<std::string, std::string> want = {
        {"bφb-dist.tvx", PersonalLines("bφb", "bφb") + BoardLines(c.hq, c.distro)}};
    EXPECT_EQ(Files(), want);
    // The boxes on page two, now in row 15.
    EXPECT_EQ(r.RaisedAt(16, 15).ch, c.hq == 'Y' ? 251 : 250);
    EXPECT_EQ(r.RaisedAt(23, 15).ch, c.distro == 'Y' ? 251 : 250);
    EXPECT_EQ(r.RaisedAt(16, 15).attr, 0x0F);
    EXPECT_EQ(r.RaisedText(30, 19, 21), Cp("******···············"));
    EXPECT_FALSE(r.secret_shown);
    EXPECT_GT(r.closing_frames, 0);
    EXPECT_TRUE(r.closing_reset);
    EXPECT_EQ(curseur % 3, 2);
  }
}

TEST_F(Forms, FileNamesStayInTheCurrentDirectory) {
  struct {
    const char* name;
    std::string keys;  // from the menu to the end of the personal data
    std::string pages;
    std::string file;  // as it stands on disk
    std::string short_line;
  } cases[] = {
      {"empty short handle, coder", kToCoder + Personal("bob", ""), kCoderPlain, "-cod.tvx", ""},
      {"empty short handle, board", kToBoard + Personal("bob", ""), "\r\r" + kBoardRest,
       "-dist.tvx", ""},
      {"a slash", kToBoard + Personal("bob", "a/b"), "\r\r" + kBoardRest, "α_b-dist.tvx",
       Cp("α/b")},
      {"a drive and a backslash", kToCoder + Personal("bob", "c:\\"), kCoderPlain, "c__-cod.tvx",
       "c:\\"},
      {"up a directory", kToCoder + Personal("bob", "../"), kCoderPlain, ".._-cod.tvx", "../"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    AppRun r(c.keys + c.pages + "k" + kEsc);
    EXPECT_EQ(r.code, 0);
    auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, c.file);
    // The file keeps the short handle as typed.
    std::string content = files.begin()->second;
    std::string second = content.substr(content.find("\r\n") + 2);
    EXPECT_EQ(second.substr(0, second.find("\r\n")), c.short_line);
  }
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "_-cod.tvx"));
}

TEST_F(Forms, EmptyHandleCancelsAndChangesNothing) {
  const std::string first = kToCoder + Personal("bob", "bob") + kCoderSysop + "k";
  AppRun alone(first + kEsc);
  apprecord before = app;
  auto files = Files();
  // Enter on the coder item again, Enter in the handle: back at the menu at once.
  AppRun r(first + "\r" + "\r" + kEsc);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.fe.KeysLeft(), 0u);
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(app.alias.len, 0);
  apprecord after = app;
  before.alias = after.alias = Str255{};
  EXPECT_EQ(std::memcmp(&before, &after, sizeof app), 0);
}

TEST_F(Forms, TwoApplicationsInOneRun) {
  // A coder sysop, then a board with the same short handle, then a coder who is no sysop
  // and ticks no other language. The record keeps every answer, but the last coder file
  // holds only what that application asked: the earlier board fields and other language
  // are written as empty lines.
  // The sysop answers in lower case this time.
  const std::string coder1 = kToCoder + Personal("bob", "bob") + "y" + kCoderSysop.substr(1) + "k";
  const std::string board = kRight + "\r" + Personal("bob", "bob") + " \r" +
                            "Sunny Side\r4\r555-0299\r\rhunter2\r" + "9\r" + "n" + "\r\r" + "k";
  const std::string coder2 =
      kLeft + "\r" + Personal("bobby", "bob") + "n" + "1\r" + "\r\r\r\r" + "n" + "k";
  AppRun r(coder1 + board + coder2 + kEsc);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.fe.KeysLeft(), 0u);
  const std::string board_fields =
      Cp("Sunny S¡dε\r\n"
         "4\r\n"
         "555-0299\r\n"
         "\r\n"
         "huntεr2\r\n");
  std::map<std::string, std::string> want = {
      {"bφb-dist.tvx", PersonalLines("bφb", "bφb") + "Y\r\n\0\r\n"s + board_fields +
                           Cp("9\r\n"
                              "n\r\n"
                              "\r\n"
                              "\r\n")},
      {"bφb-cod.tvx", PersonalLines("bφbby", "bφb") + Cp("n\r\n") + "\r\n\r\n\r\n\r\n\r\n" +
                          Cp("1\r\n") + "\0\r\n\0\r\n\0\r\n"s +
                          Cp("\r\n"
                             "n\r\n")},
  };
  EXPECT_EQ(Files(), want);
  const std::string coder_file = Files()["bφb-cod.tvx"];
  for (const char* earlier : {"N¡ght φwl", "Sunny", "555-0", "sεcrεt", "huntεr2", "pαscαl"})
    EXPECT_EQ(coder_file.find(Cp(earlier)), std::string::npos) << earlier;
  // The record itself still holds them for the next application.
  EXPECT_EQ(tvxtest::Bytes(app.nup), Cp("huntεr2"));
  EXPECT_EQ(tvxtest::Bytes(app.other), Cp("pαscαl"));
}

TEST_F(Forms, FileFailuresEndTheRunAndKeepTheEarlierFile) {
  const std::string earlier = "an earlier application\r\n";
  struct {
    const char* name;
    console::TextFileFaults faults;
    int code;
    std::string report;
    int mode;  // of what stands under the name before the run; 0 a directory
  } cases[] = {
      {"creating: too many open files", {EMFILE}, 4, "Runtime error 004 at 0001:0000.\r\n", 0644},
      {"creating: path not found", {ENOENT}, 3, "Runtime error 003 at 0001:0000.\r\n", 0644},
      {"the third line", {0, 3, EIO}, 101, "Runtime error 101 at 0002:0003.\r\n", 0644},
      {"over quota", {0, 20, EDQUOT}, 101, "Runtime error 101 at 0002:0014.\r\n", 0644},
      {"closing", {0, 0, 0, EIO}, 101, "Runtime error 101 at 0003:0000.\r\n", 0644},
      // 38 bytes take the first five lines and half of the sixth.
      {"the disk is full", {0, 0, 0, 0, 38}, 101, "Runtime error 101 at 0002:0006.\r\n", 0644},
      {"a read-only earlier file", {}, 5, "Runtime error 005 at 0001:0000.\r\n", 0444},
      {"a directory in the way", {}, 5, "Runtime error 005 at 0001:0000.\r\n", 0},
  };
  const fs::path name = dir_ / "bφb-cod.tvx";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(name);
    if (c.mode == 0) {
      fs::create_directory(name);
    } else {
      std::ofstream(name, std::ios::binary) << earlier;
      fs::permissions(name, static_cast<fs::perms>(c.mode));
    }
    auto files = Files();
    console::InjectTextFileFaults(c.faults);
    AppRun r(kToCoder + Personal("bob", "bob") + kCoderPlain + "k" + kEsc);
    console::InjectTextFileFaults({});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.fe.report, c.report);
    EXPECT_EQ(Files(), files);  // the earlier file as it was, no temporary file
    if (c.mode != 0) {
      EXPECT_EQ(static_cast<int>(fs::status(name).permissions()), c.mode);
    }
    // Nothing after the failure: no reset, no closing screen, its key and the menu's unread.
    EXPECT_EQ(vga::PresetRowScan(r.fe.machine), 15);
    EXPECT_EQ(r.closing_frames, 0);
    EXPECT_EQ(r.fe.KeysLeft(), 2u);
  }
}

TEST_F(Forms, WhereTheOneKeyInputsWait) {
  // Keys given stage by stage, a minute of virtual time apart, so each stage finds the
  // program waiting at the input it answers; seen on the last frame before it arrives.
  struct Wait {
    int x, y;          // the cursor
    int box_x, box_y;  // and the box it waits for
    std::uint8_t box;  // what the box shows meanwhile
  };
  struct {
    const char* name;
    std::vector<std::string> stages;
    std::vector<Wait> waits;  // before stage 1, 2, ...
    int bells;
  } cases[] = {
      {"coder: on the sysop box, beside the door box",
       {kToCoder + Personal("bob", "bob"), "\x07\b\nn", "5\r \x1bx\r", "y", "k" + kEsc},
       {{28, 21, 28, 21, 250}, {43, 21, 43, 21, 250}, {57, 24, 56, 24, 250}, {53, 25, 27, 25, 0}},
       1},
      {"board: beside the boxes and the 24-hour box",
       {kToBoard + Personal("bob", "bob"), " ", "\r" + kBoard, "3\r", "Y", "TLX\rFido\r",
        "k" + kEsc},
       {{17, 21, 16, 21, 250},
        {24, 21, 16, 21, 251},
        {39, 21, 39, 21, 250},
        {32, 22, 31, 22, 250},
        {28, 23, 28, 23, 250},
        {53, 25, 27, 25, 0}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "bφb-cod.tvx");
    fs::remove_all(dir_ / "bφb-dist.tvx");
    Headless fe(c.stages[0]);
    constexpr double kStageMs = 60000;
    for (std::size_t k = 1; k < c.stages.size(); ++k)
      fe.PasteAt(kStageMs * static_cast<double>(k), c.stages[k]);
    std::vector<Wait> seen(c.waits.size());
    fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
      auto stage = static_cast<std::size_t>(fe.NowMs() / kStageMs);
      if (stage >= seen.size()) return;
      const Wait& w = c.waits[stage];
      seen[stage] = {m.cursor_x + 1, m.cursor_y + 1, w.box_x, w.box_y,
                     c.waits[stage].box == 0 ? std::uint8_t{0} : At(m, w.box_x, w.box_y).ch};
    };
    EXPECT_EQ(console::Run(fe, TVX_APP), 0);
    EXPECT_EQ(fe.KeysLeft(), 0u);
    EXPECT_EQ(fe.bells, c.bells);
    for (std::size_t k = 0; k < c.waits.size(); ++k) {
      SCOPED_TRACE("before stage " + std::to_string(k + 1));
      EXPECT_EQ(seen[k].x, c.waits[k].x);
      EXPECT_EQ(seen[k].y, c.waits[k].y);
      EXPECT_EQ(seen[k].box, c.waits[k].box);
    }
  }
}

TEST_F(Forms, EveryRunStartsWithAnEmptyRecord) {
  AppRun first(kToCoder + Personal("bob", "bob") + kCoderSysop + "k" + kEsc);
  fs::remove(dir_ / "bφb-cod.tvx");
  AppRun second(kToCoder + Personal("bob", "bob") + kCoderPlain + "k" + kEsc);
  std::map<std::string, std::string> want = {
      {"bφb-cod.tvx", PersonalLines("bφb", "bφb") + kCoderPlainLines}};
  EXPECT_EQ(Files(), want);
}

TEST_F(Forms, KeysAreDroppedBeforeEachPageNeverBetweenItsFields) {
  // Each page's keys are pasted at once, a minute apart. A first run finds when each page shows
  // its cursor; a second also types a key just before those moments, during the last
  // label's sweep, which would answer each page's first input if it were kept.
  struct {
    const char* name;
    std::vector<std::string> stages;
    std::string junk;
    std::string file, lines;
  } cases[] = {
      {"coder",
       {kToCoder, Personal("bob", "bob"), "Y" + kBoard, kCoderSysop.substr(1 + kBoard.size()),
        "k" + kEsc},
       "Y",
       "bφb-cod.tvx",
       PersonalLines("bφb", "bφb") + kCoderSysopLines},
      {"board",
       {kToBoard, Personal("bob", "bob"), " \r" + kBoard, kBoardRest.substr(kBoard.size()),
        "k" + kEsc},
       " ",
       "bφb-dist.tvx",
       PersonalLines("bφb", "bφb") + BoardLines('Y', '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](const std::vector<double>& junk_at) {
      Headless fe(c.stages[0]);
      for (std::size_t k = 1; k < c.stages.size(); ++k)
        fe.PasteAt(60000 * static_cast<double>(k), c.stages[k]);
      for (double t : junk_at) fe.TypeAt(t, c.junk);
      std::vector<double> shown;
      bool on = false;
      fe.on_frame = [&](const vga::Machine& m, std::int64_t) {
        bool now = (m.crtc[0x0A] & 0x20) == 0;
        if (now && !on) shown.push_back(fe.NowMs());
        on = now;
      };
      EXPECT_EQ(console::Run(fe, TVX_APP), 0);
      EXPECT_EQ(fe.KeysLeft(), 0u);
      return shown;
    };
    std::vector<double> shown = run({});
    ASSERT_EQ(shown.size(), 3u);  // the three pages
    std::vector<double> junk;
    for (double t : shown) junk.push_back(t - 40);
    fs::remove(dir_ / c.file);
    run(junk);
    std::map<std::string, std::string> want = {{c.file, c.lines}};
    EXPECT_EQ(Files(), want);
    fs::remove(dir_ / c.file);
  }
}

// Where a run stops for want of keys, whether typed answers wait to be written (what the
// page asks about before it is left).
TEST_F(Forms, AnswersUnwrittenFromTheFirstKeyOfAFormToItsFile) {
  const std::string coder = kToCoder + Personal("bob", "bob") + kCoderPlain;
  struct {
    const char* name;
    std::string keys;
    bool unwritten;
  } cases[] = {
      {"at the menu", "", false},
      {"a form's first field, nothing typed", kToCoder, false},
      {"one letter of the handle", kToCoder + "b", true},
      {"the handle typed out, then Enter", kToCoder + "bob\r", true},
      {"on the second page", kToCoder + Personal("bob", "bob"), true},
      {"at the board form's last field",
       kToBoard + Personal("bob", "bob") + "  " + kBoardRest.substr(0, kBoardRest.size() - 1),
       true},
      {"cancelled: back at the menu", kToCoder + "b\b\r", false},
      {"written: at the closing prompt", coder, false},
      {"written: back at the menu", coder + "k", false},
      {"the information page", "\r", false},
      {"a second form begun, the same item still selected", coder + "k\rx", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headless fe(c.keys);
    fe.idle_limit_ns = 1'000'000'000;
    EXPECT_THROW(console::Run(fe, TVX_APP), console::ScriptRanOut);
    EXPECT_EQ(fe.KeysLeft(), 0u);
    EXPECT_EQ(console::AnswersUnwritten(), c.unwritten);
  }
  // A run that ends, by its break in the middle of a form, leaves nothing waiting.
  Headless fe(kToCoder + "b\x03");
  EXPECT_EQ(console::Run(fe, TVX_APP), 255);
  EXPECT_FALSE(console::AnswersUnwritten());
}

namespace {
// Records the screen each time the program waits for a key, by the number of keys the
// script has handed over by then.
class ScreenAtEachKey : public Headless {
 public:
  ScreenAtEachKey(const std::string& keys, std::size_t count) : Headless(keys), count_(count) {}
  void WaitForKey() override {
    screens.emplace(count_ - KeysLeft(),
                    std::vector<std::uint8_t>(machine.mem, machine.mem + 4320));
    Headless::WaitForKey();
  }
  std::map<std::size_t, std::vector<std::uint8_t>> screens;

 private:
  std::size_t count_;
};

// Keys in a script, an extended key (0 and its code) counting as one.
std::size_t KeyCount(const std::string& keys) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < keys.size(); ++i, ++n)
    if (keys[i] == '\0') ++i;
  return n;
}
}  // namespace

TEST_F(Forms, EveryFieldKeepsItsWidthAndLeavesTheLabelAlone) {
  // Each field typed one character past its width: the text keeps the width (in the file
  // and on the screen), the empty field shows the fill on exactly its width, and the cell
  // behind it (the label's closing bracket, a date's dash, a blank, the coder's unused last
  // dot of the board name) is never written.
  struct Field {
    const char* name;
    int x, y, width;
    int line;              // in the application file
    char behind;           // the label's cell right of the field
    bool starred = false;  // shown as stars
  };
  const std::vector<Field> personal = {
      {"alias", 28, 13, 23, 1, ']'},     {"short", 71, 13, 3, 2, ']'},
      {"real_name", 28, 14, 23, 3, ']'}, {"affilz", 28, 15, 46, 4, ']'},
      {"fonction", 30, 16, 22, 5, ']'},  {"birthdate1", 28, 17, 2, 6, '-'},
      {"birthdate2", 31, 17, 2, 7, '-'}, {"birthdate3", 34, 17, 2, 8, ']'},
      {"voice", 28, 18, 23, 9, ']'},     {"data", 28, 19, 23, 10, ']'},
      {"address1", 28, 20, 46, 11, ' '}, {"address2", 28, 21, 46, 12, ' '},
      {"address3", 28, 22, 46, 13, ']'}, {"city", 28, 23, 23, 14, ']'},
      {"bbsing", 28, 24, 2, 15, ']'},
  };
  const char kDot = '\xfa';
  struct Step {
    const Field* field;  // or the keys of a one-key input
    std::string keys;
  };
  const Field coder2[] = {{"nameBBS", 28, 22, 22, 17, kDot},
                          {"node", 12, 23, 2, 18, ']'},
                          {"numba1", 30, 23, 21, 19, ' '},
                          {"numba2", 30, 24, 21, 20, ']'},
                          {"nup", 30, 25, 21, 21, ']', true}};
  const Field coder3[] = {{"yearsprogexp", 43, 21, 2, 22, ']'}, {"other", 53, 23, 20, 26, ']'}};
  const Field board2[] = {{"nameBBS", 29, 22, 23, 18, ']'},
                          {"node", 12, 23, 2, 19, ']'},
                          {"numba1", 30, 23, 21, 20, ' '},
                          {"numba2", 30, 24, 21, 21, ']'},
                          {"nup", 30, 25, 21, 22, ']', true}};
  const Field board3[] = {{"yearsactive", 39, 21, 2, 23, ']'},
                          {"boardaffilz", 28, 23, 23, 25, ']'},
                          {"netz", 28, 24, 46, 26, ']'}};
  auto fields = [](const auto& list) {
    std::vector<Step> out;
    for (const Field& field : list) out.push_back({&field, ""});
    return out;
  };
  auto join = [](std::vector<std::vector<Step>> parts) {
    std::vector<Step> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct {
    const char* form;
    std::string menu;
    std::vector<Step> steps;
    const char* suffix;
  } forms[] = {
      {"coder", kToCoder,
       join({fields(personal),
             {{nullptr, "Y"}},
             fields(coder2),
             {fields(coder3)[0]},
             {{nullptr, "   "}, {nullptr, " "}},
             {fields(coder3)[1]},
             {{nullptr, "y"}}}),
       "-cod.tvx"},
      {"board", kToBoard,
       join({fields(personal),
             {{nullptr, "  "}},
             fields(board2),
             {fields(board3)[0]},
             {{nullptr, "Y"}},
             {fields(board3)[1], fields(board3)[2]}}),
       "-dist.tvx"},
  };
  // No vowels, so every key is stored as typed; a field's extra key is the next one.
  const std::string kText = "bcdfghjklmnpqrstvwxyz0123456789";
  auto text = [&](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += kText[static_cast<std::size_t>(k) % kText.size()];
    return s;
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.form);
    std::string keys = form.menu;
    struct Typed {
      const Field* field;
      std::size_t first_key;  // keys handed over when the field waits for its first
    };
    std::vector<Typed> typed;
    for (const Step& s : form.steps) {
      if (s.field == nullptr) {
        keys += s.keys;
        continue;
      }
      typed.push_back({s.field, KeyCount(keys)});
      keys += text(s.field->width + 1) + "\r";
    }
    keys += "k" + kEsc;
    const std::string short_handle = text(4).substr(0, 3);
    ScreenAtEachKey fe(keys, KeyCount(keys));
    EXPECT_EQ(console::Run(fe, TVX_APP), 0);
    EXPECT_EQ(fe.KeysLeft(), 0u);
    std::string file = Slurp(dir_ / (short_handle + form.suffix));
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(file.substr(at, end - at));

    for (const Typed& t : typed) {
      const Field& field = *t.field;
      SCOPED_TRACE(field.name);
      const std::string kept = text(field.width);
      ASSERT_GE(lines.size(), static_cast<std::size_t>(field.line));
      EXPECT_EQ(lines[field.line - 1], kept);
      ASSERT_EQ(fe.screens.count(t.first_key), 1u);
      // Waiting for the extra key's successor, the Enter: all width + 1 keys taken.
      ASSERT_EQ(fe.screens.count(t.first_key + field.width + 1), 1u);
      const std::uint8_t* empty = fe.screens[t.first_key].data() + 160 * (field.y - 1);
      const std::uint8_t* full =
          fe.screens[t.first_key + field.width + 1].data() + 160 * (field.y - 1);
      std::string empty_text, full_text;
      for (int k = 0; k < field.width; ++k) {
        empty_text += static_cast<char>(empty[2 * (field.x - 1 + k)]);
        full_text += static_cast<char>(full[2 * (field.x - 1 + k)]);
        EXPECT_EQ(full[2 * (field.x - 1 + k) + 1] & 0x0F, 15) << "column " << field.x + k;
      }
      EXPECT_EQ(empty_text, std::string(static_cast<std::size_t>(field.width), kDot));
      EXPECT_EQ(full_text,
                field.starred ? std::string(static_cast<std::size_t>(field.width), '*') : kept);
      const int behind = 2 * (field.x - 1 + field.width);
      EXPECT_EQ(empty[behind], static_cast<std::uint8_t>(field.behind));
      EXPECT_EQ(full[behind], empty[behind]);
      EXPECT_EQ(full[behind + 1], empty[behind + 1]);
    }
    fs::remove(dir_ / (short_handle + form.suffix));
  }
}
