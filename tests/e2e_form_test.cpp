// A whole coder application typed into the built program in a real terminal (tmux), and
// the file it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.h"
#include "support.h"

extern char** environ;

using namespace std::string_literals;
using namespace std::chrono_literals;
using tvxtest::Cp;
using tvxtest::Slurp;
namespace fs = std::filesystem;

namespace {

// Runs argv and returns what it wrote to stdout; exit status in *status. The output goes
// through a file: a tmux server started by the command keeps its stdout open for good.
std::string Command(const std::vector<std::string>& args, int* status = nullptr) {
  char out[] = "/tmp/tvx-e2e-form-out-XXXXXX";
  int fd = mkstemp(out);
  if (fd < 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int st = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &st, 0);
  posix_spawn_file_actions_destroy(&fa);
  close(fd);
  std::string text = Slurp(out);
  unlink(out);
  if (status) *status = st;
  return text;
}

class E2eForm : public ::testing::Test {
 protected:
  void SetUp() override {
    int st = -1;
    Command({"tmux", "-V"}, &st);
    if (st != 0) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/tvx-e2e-form-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    cwd_ = base_ / "cwd";
    fs::create_directory(cwd_);
    socket_ = "tvx-e2e-form-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (socket_.empty()) return;
    Tmux({"kill-server"});
    fs::remove_all(base_);
  }

  std::string Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    return Command(args);
  }
  void Start() {
    // The pane stays open a while after the program so its exit code can be read; the
    // time limits see to it that nothing outlives a test that was killed.
    std::string program = "timeout --foreground 180 '" + std::string(TVX_APP_BINARY) +
                          "'; echo $? > '" + (base_ / "exit").string() + "'; sleep 60";
    Tmux({"new-session", "-d", "-x", "80", "-y", "25", "-s", "app", "-c", cwd_.string(), program});
  }
  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "app"}); }
  // "1 x y": cursor shown, its cell (0-based, as the terminal shows it).
  std::string Cursor() {
    std::string s = Tmux({"display", "-p", "-t", "app", "#{cursor_flag} #{cursor_x} #{cursor_y}"});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // A page is ready for its keys once the cursor shows on its first input; the keyboard
  // flush comes right with it, so the keys wait a moment more.
  bool PageReady(const std::string& cursor) {
    bool ok = WaitFor([&] { return Cursor() == cursor; });
    std::this_thread::sleep_for(300ms);
    return ok;
  }
  void Keys(const std::string& literal) { Tmux({"send-keys", "-t", "app", "-l", literal}); }
  void Key(const std::string& name) { Tmux({"send-keys", "-t", "app", name}); }
  void Field(const std::string& text) {
    if (!text.empty()) Keys(text);
    Key("Enter");
  }

  fs::path base_, cwd_;
  std::string socket_;
};

}  // namespace

TEST_F(E2eForm, CoderApplicationTypedInATerminal) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return Screen().find("CHooSe_aN_oPT¡oN") != std::string::npos; }))
      << Screen();
  Key("Down");
  std::this_thread::sleep_for(200ms);
  Key("Enter");

  // The personal data; the handle's field is at column 28 of row 13.
  ASSERT_TRUE(PageReady("1 27 12")) << Cursor() << "\n" << Screen();
  for (const char* text : {"bob", "bob", "Ann Lee", "TLX, ABC", "coder", "12", "31", "75",
                           "+1 555 0100", "", "12 Main St", " c/o Lee ", "x@y.z", "Oslo / NO", "7"})
    Field(text);

  // Page two, rolled up: the sysop box at row 21 shows one row higher.
  ASSERT_TRUE(PageReady("1 27 19")) << Cursor() << "\n" << Screen();
  Keys("Y");
  for (const char* text : {"Night Owl BBS", "2", "555-0199", "555-0198", "secret"}) Field(text);

  // Page three: the years of programming.
  ASSERT_TRUE(PageReady("1 42 19")) << Cursor() << "\n" << Screen();
  // Page two above it shows the new-user password as stars.
  std::string shown = Screen();
  EXPECT_NE(shown.find("[******···············]"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret"), std::string::npos);
  EXPECT_EQ(shown.find("sεcrεt"), std::string::npos);
  Field("5");
  Keys(" ");     // the first language box ticked
  Key("Enter");  // the second left empty
  Keys("x");     // the third takes any key
  Keys(" ");     // the other language ticked
  Field("pascal");
  Keys("n");

  // The file is in place by the time the closing screen asks for a key.
  ASSERT_TRUE(WaitFor([&] {
    return Screen().find("«SMαSh αNy Kεy 2 CφNT¡Nuε»") != std::string::npos;
  })) << Screen();
  const std::string want = Cp("bφb\r\n"
                              "bφb\r\n"
                              "αnn Lεε\r\n"
                              "TLX, αBC\r\n"
                              "cφdεr\r\n"
                              "12\r\n"
                              "31\r\n"
                              "75\r\n"
                              "+1 555 0100\r\n"
                              "\r\n"
                              "12 Mα¡n St\r\n"
                              " c/φ Lεε \r\n"
                              "x@y.z\r\n"
                              "φslφ / Nφ\r\n"
                              "7\r\n"
                              "Y\r\n"
                              "N¡ght φwl BBS\r\n"
                              "2\r\n"
                              "555-0199\r\n"
                              "555-0198\r\n"
                              "sεcrεt\r\n"
                              "5\r\n"
                              "Y\r\n") +
                           "\0\r\n"s +
                           Cp("x\r\n"
                              "pαscαl\r\n"
                              "n\r\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cwd_)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"bφb-cod.tvx"});
  EXPECT_EQ(Slurp(cwd_ / "bφb-cod.tvx"), want);
  EXPECT_EQ(fs::status(cwd_ / "bφb-cod.tvx").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // A key back to the menu, Escape there ends the program with 0.
  Keys("k");
  ASSERT_TRUE(WaitFor([&] { return Screen().find("CHooSe_aN_oPT¡oN") != std::string::npos; }))
      << Screen();
  Key("Escape");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(base_ / "exit"); })) << Screen();
  EXPECT_EQ(Slurp(base_ / "exit"), "0\n");
}
