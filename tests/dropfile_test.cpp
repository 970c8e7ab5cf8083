// The drop files a board writes for its doors: what is read from each form, and what a
// file the door cannot use gets: one line naming the file and the line, exit 2, nothing
// drawn.
#include "term/dropfile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// Lines joined with CR LF, as the boards write them.
std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  // The last line gets its CR LF too, so an empty string at the end of the list is still a line of
  // its own, and an empty list gives an empty file. The cases for an empty node number and for a
  // file of 0 lines rest on this.
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

std::vector<std::string> Door32(const std::string& comm = "0", const std::string& handle = "0",
                                const std::string& minutes = "45",
                                const std::string& emulation = "1", const std::string& node = "3") {
  return {comm,  handle, "38400", "Board 2.1", "17", "Ann Lee",
          "Bob", "20",   minutes, emulation,   node};
}

std::vector<std::string> DoorSys52() {
  std::vector<std::string> l(52, "x");
  l[0] = "COM0:";
  l[3] = "2";
  l[9] = "ANN LEE";
  l[17] = "2700";
  l[18] = "45";
  l[19] = "GR";
  l[35] = "Bob";
  return l;
}

std::vector<std::string> Dorinfo() {
  return {"Board", "Sys",  "Op", "COM0", "0 BAUD,N,8,1", "0", "ANN",
          "LEE",   "Oslo", "1",  "20",   "45",           "-1"};
}

class DropFiles : public tvxtest::InTempDir {
 protected:
  fs::path Put(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a reader can get the path.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
};

struct Outcome {
  // Stays -1 when the program ends by a signal, which no expected exit code can match.
  int code = -1;
  std::string out, err;
};

// The program with stdin from /dev/null and stdout and stderr into files.
Outcome Door(const std::vector<std::string>& args, const fs::path& dir) {
  Outcome r;
  fs::path out = dir / "stdout", err = dir / "stderr";
  // The child inherits the test's open descriptors under the same numbers, and they stay open
  // across execv. A socket number written into a drop file therefore means the same socket in the
  // program.
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // Runs in the child, so the test process keeps its own TERM.
    unsetenv("TERM");
    std::vector<char*> argv{const_cast<char*>(TVX_APP_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TVX_APP_BINARY, argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process, and 127 differs from the 0 and 2 the tests expect.
    _exit(127);
  }
  int status = 0;
  // The output files are complete once the child has ended, so they are read after this.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = tvxtest::Slurp(out);
  r.err = tvxtest::Slurp(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

}  // namespace

TEST_F(DropFiles, WhatEachFormGives) {
  std::vector<std::string> door_sys31 = DoorSys52();
  door_sys31.resize(31);
  std::vector<std::string> ascii = DoorSys52();
  // Lower case must be taken like "NG", and turns ansi off.
  ascii[19] = "ng";
  struct {
    const char* name;
    std::vector<std::string> lines;
    std::string alias, node;
    // For the DORINFO names the expected node is the character before the dot: 4 gives 4, and
    // letters go on after 9, so B gives 11.
    long minutes;
    bool ansi;
  } cases[] = {
      {"DOOR32.SYS", Door32(), "Bob", "3", 45, true},
      {"door32.sys", Door32("0", "0", "0", "0", "12"), "Bob", "12", 0, false},
      {"DOOR.SYS", DoorSys52(), "Bob", "2", 45, true},
      {"Door.Sys", door_sys31, "ANN LEE", "2", 45, true},
      {"DOOR.SYS", ascii, "Bob", "2", 45, false},
      {"DORINFO1.DEF", Dorinfo(), "ANN LEE", "1", 45, true},
      {"dorinfo4.def", Dorinfo(), "ANN LEE", "4", 45, true},
      {"DORINFOB.DEF", Dorinfo(), "ANN LEE", "11", 45, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = Put(c.name, Lines(c.lines));
    // Declared inside the loop so that a value left from the case before cannot pass for one read
    // from this file.
    term::DropFile d;
    std::string error;
    ASSERT_TRUE(term::ReadDropFile(p, d, error)) << error;
    EXPECT_EQ(d.comm, term::DropFile::Comm::kLocal);
    EXPECT_EQ(d.alias, c.alias);
    EXPECT_EQ(d.node, c.node);
    EXPECT_EQ(d.minutes_left, c.minutes);
    EXPECT_EQ(d.ansi, c.ansi);
    fs::remove(p);
  }
}

TEST_F(DropFiles, ATelnetHandleMustBeASocket) {
  int sv[2];
  // A connected pair of stream sockets passes for a caller's connection without a network.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fs::path p = Put("DOOR32.SYS", Lines(Door32("2", std::to_string(sv[1]))));
  term::DropFile d;
  std::string error;
  // EXPECT rather than ASSERT, so that a failure still reaches the two close calls below.
  EXPECT_TRUE(term::ReadDropFile(p, d, error)) << error;
  EXPECT_EQ(d.comm, term::DropFile::Comm::kTelnet);
  EXPECT_EQ(d.handle, sv[1]);
  close(sv[0]);
  close(sv[1]);
}

// Every file the door cannot use: one line on stderr that names it and the line, exit 2,
// nothing on the caller's side.
TEST_F(DropFiles, WhatTheDoorCannotUse) {
  std::vector<std::string> short_door32 = Door32();
  short_door32.resize(8);
  std::vector<std::string> short_door_sys = DoorSys52();
  short_door_sys.resize(15);
  std::vector<std::string> bad_port = DoorSys52();
  bad_port[0] = "LPT1:";
  std::vector<std::string> bad_graphics = DoorSys52();
  bad_graphics[19] = "XX";
  std::vector<std::string> dorinfo_graphics = Dorinfo();
  dorinfo_graphics[9] = "9";
  std::vector<std::string> dorinfo_short = Dorinfo();
  dorinfo_short.resize(11);
  // Sockets the door inherits that no caller is on: one a board listens on (nothing would
  // ever come), one for datagrams.
  const int listening = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one and the test cannot clash with a port in use.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listening, 4), 0);
  const int datagram = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(datagram, 0);
  const std::string l = std::to_string(listening), g = std::to_string(datagram);
  std::vector<std::string> dorinfo_port = Dorinfo();
  dorinfo_port[3] = "COMX";
  struct {
    const char* name;
    std::string content;
    std::string says;  // after "PATH: "
  } cases[] = {
      {"DOOR32.SYS", "", "line 1: missing: the file has 0 lines, DOOR32.SYS has 11"},
      {"DOOR32.SYS", Lines(short_door32),
       "line 9: missing: the file has 8 lines, DOOR32.SYS has 11"},
      {"DOOR32.SYS", Lines(Door32("x")), "line 1: not a comm type (0, 1 or 2): 'x'"},
      {"DOOR32.SYS", Lines(Door32("3")), "line 1: not a comm type (0, 1 or 2): '3'"},
      {"DOOR32.SYS", Lines(Door32("0", "-1")), "line 2: not a handle: '-1'"},
      {"DOOR32.SYS", Lines(Door32("2", "0")),
       "line 2: handle 0 is not an open socket (comm type 2)"},
      {"DOOR32.SYS", Lines(Door32("2", "987")),
       "line 2: handle 987 is not an open socket (comm type 2)"},
      {"DOOR32.SYS", Lines(Door32("2", l)),
       "line 2: handle " + l + " is a listening socket, not a caller's connection (comm type 2)"},
      {"DOOR32.SYS", Lines(Door32("2", g)),
       "line 2: handle " + g + " is not a stream socket (comm type 2)"},
      {"DOOR32.SYS", Lines(Door32("1", "987")),
       "line 2: handle 987 is not an open terminal (comm type 1)"},
      {"DOOR32.SYS", Lines(Door32("0", "0", "ten")), "line 9: not minutes: 'ten'"},
      {"DOOR32.SYS", Lines(Door32("0", "0", "1\x1b[2J")), "line 9: not minutes: '1?[2J'"},
      {"DOOR32.SYS", Lines(Door32("0", "0", "45", "7")), "line 10: not an emulation (0 to 4): '7'"},
      {"DOOR32.SYS", Lines(Door32("0", "0", "45", "1", "")), "line 11: not a node number: ''"},
      // A missing line names the form as the file is named.
      {"door32.sys", Lines(short_door32),
       "line 9: missing: the file has 8 lines, door32.sys has 11"},
      {"DOOR.SYS", Lines(short_door_sys),
       "line 19: missing: the file has 15 lines, DOOR.SYS has 31"},
      {"Door.Sys", Lines(short_door_sys),
       "line 19: missing: the file has 15 lines, Door.Sys has 31"},
      {"DOOR.SYS", Lines(bad_port), "line 1: not a port (COM0: to COMn:): 'LPT1:'"},
      {"DOOR.SYS", Lines(bad_graphics), "line 20: not a graphics mode (GR, NG, 7E or RIP): 'XX'"},
      {"DORINFO1.DEF", Lines(dorinfo_graphics), "line 10: not a graphics mode (0 to 3): '9'"},
      {"DORINFO1.DEF", Lines(dorinfo_short),
       "line 12: missing: the file has 11 lines, DORINFO1.DEF has 13"},
      {"DORINFO3.DEF", Lines(dorinfo_short),
       "line 12: missing: the file has 11 lines, DORINFO3.DEF has 13"},
      {"dorinfoz.def", Lines({"Board", "Sys"}),
       "line 4: missing: the file has 2 lines, dorinfoz.def has 13"},
      {"DORINFO2.DEF", Lines(dorinfo_port), "line 4: not a port (COM0 to COMn): 'COMX'"},
      {"CHAIN.TXT", Lines(Door32()),
       "not a drop file by its name (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)"},
      {"absent/DOOR32.SYS", "", "cannot read: No such file or directory"},
      {"folder/DOOR.SYS", "", "cannot read: it is not a regular file"},
  };
  // A directory under a valid drop file name, for the case that expects "not a regular file".
  fs::create_directories(dir_ / "folder" / "DOOR.SYS");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.says);
    fs::path p = dir_ / c.name;
    // Two cases must not be written: "absent" has no parent directory, so the path has to stay
    // missing, and "folder/DOOR.SYS" already exists as a directory.
    if (fs::exists(p.parent_path()) && !fs::exists(p)) Put(c.name, c.content);
    Outcome r = Door({"--door=" + p.string()}, dir_);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "") << "nothing drawn";
    // Compares the whole of stderr, so a second line or a raw control byte fails too: the escape
    // byte in the minutes "1\x1b[2J" has to come out as "?".
    EXPECT_EQ(r.err, "tvx-app: " + p.string() + ": " + c.says + "\n");
    if (fs::is_regular_file(p)) fs::remove(p);
  }
  close(listening);
  close(datagram);
}

// A caller whose terminal takes plain text alone gets one plain line, and the door ends.
TEST_F(DropFiles, AnAsciiCallerGetsOnePlainLine) {
  fs::path p = Put("DOOR32.SYS", Lines(Door32("0", "0", "45", "0")));
  Outcome r = Door({"--door=" + p.string()}, dir_);
  // The drop file itself is valid, so this ends with 0 and an empty stderr, unlike the files that
  // end with 2.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "This door needs a terminal with ANSI graphics.\r\n");
  EXPECT_EQ(r.err, "");
}
