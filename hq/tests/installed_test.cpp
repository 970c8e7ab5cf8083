// tvx-hq as a system installs it: its settings from a config file and the environment under
// the command line, and a server without the page.
#include <sstream>

#include "hq/tests/hq_support.h"

extern char** environ;

namespace {

using namespace hqtest;

struct Ran {
  int code = -1;
  std::string out, err;
  std::string host;  // where a serve said it listens
  int port = 0;
};

std::string ReadAll(int fd) {
  std::string s;
  char b[4096];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0) s.append(b, static_cast<std::size_t>(n));
  return s;
}

// tvx-hq run in dir, with the environment less its TVX_HQ_ variables plus env. A serve is
// stopped with SIGTERM once it has said where it listens and `then` has had its port.
Ran TvxHq(const fs::path& dir, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {},
          const std::function<void(int port)>& then = nullptr) {
  std::vector<std::string> argv = {TVX_HQ_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TVX_HQ_", 7) != 0) vars.push_back(*e);
  vars.insert(vars.end(), env.begin(), env.end());
  int o[2], e[2];
  if (pipe(o) != 0 || pipe(e) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(o[1], 1);
    dup2(e[1], 2);
    close(o[0]);
    close(e[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> a, v;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const std::string& s : vars) v.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    v.push_back(nullptr);
    execve(a[0], a.data(), v.data());
    _exit(127);
  }
  close(o[1]);
  close(e[1]);
  Ran r;
  if (!args.empty() && args[0] == "serve") {
    // Its first line, or the end of its output when it does not start.
    pollfd p{o[0], POLLIN, 0};
    while (r.out.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
      char c[256];
      ssize_t n = read(o[0], c, sizeof c);
      if (n <= 0) break;
      r.out.append(c, static_cast<std::size_t>(n));
    }
    const std::string at = Between(r.out, "listening on http://", "/\n");
    const std::size_t colon = at.rfind(':');
    if (colon != std::string::npos) {
      r.host = at.substr(0, colon);
      r.port = std::atoi(at.c_str() + colon + 1);
      if (then) then(r.port);
    }
    kill(pid, SIGTERM);
  }
  r.out += ReadAll(o[0]);
  r.err = ReadAll(e[0]);
  close(o[0]);
  close(e[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::set<std::string> Stores(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& f : fs::directory_iterator(dir)) {
    const std::string n = f.path().filename();
    if (n.size() > 7 && n.compare(n.size() - 7, 7, ".sqlite") == 0) names.insert(n);
  }
  return names;
}

void Write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = TempDir("installed"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Each option from the lowest layer that sets it, where the command line is over the
// environment and the environment over the file: seen in where serve listens and which
// store it opens.
TEST_F(Installed, TheCommandLineWinsOverTheEnvironmentAndTheEnvironmentOverTheFile) {
  const std::string file = "listen=127.0.0.2:0\ndb=file.sqlite\n";
  struct {
    const char* what;
    bool named;  // a --config=FILE of this text, else the default file (absent)
    std::string conf;
    std::vector<std::string> env, args;
    const char* host;
    const char* store;
  } cases[] = {
      {"the file alone", true, file, {}, {}, "127.0.0.2", "file.sqlite"},
      {"the environment over the file, option by option",
       true,
       file,
       {"TVX_HQ_LISTEN=127.0.0.3:0"},
       {},
       "127.0.0.3",
       "file.sqlite"},
      {"the command line over both",
       true,
       file,
       {"TVX_HQ_LISTEN=127.0.0.3:0", "TVX_HQ_DB=env.sqlite"},
       {"--listen=127.0.0.4:0"},
       "127.0.0.4",
       "env.sqlite"},
      {"an empty file",
       true,
       "",
       {"TVX_HQ_DB=env.sqlite"},
       {"--listen=127.0.0.4:0", "--db=cli.sqlite"},
       "127.0.0.4",
       "cli.sqlite"},
      {"comments, blank lines, blanks around the = and CR LF",
       true,
       "# listen=127.0.0.9:0\n\n   \t\n  listen = 127.0.0.5:0 \r\n#db=no.sqlite\ndb=\tx "
       "y.sqlite\r\n",
       {},
       {},
       "127.0.0.5",
       "x y.sqlite"},
      {"the last of two lines",
       true,
       file + "listen=127.0.0.6:0\n",
       {},
       {},
       "127.0.0.6",
       "file.sqlite"},
      {"the default file missing, its options from elsewhere",
       false,
       "",
       {"TVX_HQ_LISTEN=127.0.0.7:0", "TVX_HQ_DB=env.sqlite"},
       {},
       "127.0.0.7",
       "env.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = TempDir("layers");
    std::vector<std::string> args = {"serve", "--site="};
    if (c.named) {
      Write(dir / "hq.conf", c.conf);
      args.push_back("--config=hq.conf");
    } else {
      ASSERT_FALSE(fs::exists(TVX_HQ_CONFIG)) << "the default config file must be absent here";
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = TvxHq(dir, args, c.env);
    EXPECT_EQ(r.host, c.host) << r.out << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Stores(dir), std::set<std::string>{c.store});
    fs::remove_all(dir);
  }
}

// Whatever the config file or the environment holds that no option takes: exit status 2
// and one line saying where, before the store is touched.
TEST_F(Installed, ASettingItDoesNotTakeIsOneLineNamingWhere) {
  struct {
    std::string conf;
    std::vector<std::string> env, args;
    const char* says;
  } cases[] = {
      {"threads=4\nbogus=1\n", {}, {}, "hq.conf:2: unknown key 'bogus'"},
      {"Listen=127.0.0.1:0\n", {}, {}, "hq.conf:1: unknown key 'Listen'"},
      {"# a comment\n\nthreads = 0\n", {}, {}, "hq.conf:3: threads takes 1 to 256, not '0'"},
      {"listen=0.0.0.0:8080\n", {}, {}, "hq.conf:1: listen takes HOST:PORT"},
      {"listen=nowhere\n", {}, {}, "hq.conf:1: listen takes HOST:PORT"},
      {"config=other.conf\n", {}, {}, "hq.conf:1: unknown key 'config'"},
      // A password pasted on a line of its own is not written back.
      {"db=x.sqlite\npostgresql://hq:s3cret@db/hq\n", {}, {}, "hq.conf:2: not a KEY=VALUE line"},
      {"[hq]\n", {}, {}, "hq.conf:1: not a KEY=VALUE line"},
      {"db=\n", {}, {}, "hq.conf:1: db takes"},
      // A broken file is one even where the environment or the command line set the same.
      {"threads=x\n", {"TVX_HQ_THREADS=4"}, {"--threads=4"}, "hq.conf:1: threads takes"},
      {"", {"TVX_HQ_THREADS=many"}, {}, "TVX_HQ_THREADS: threads takes 1 to 256, not 'many'"},
      {"", {"TVX_HQ_LISTEN=[::]:80"}, {}, "TVX_HQ_LISTEN: listen takes"},
      {"", {}, {"--config=missing.conf"}, "missing.conf: No such file or directory"},
      {"", {}, {"--config=."}, ".: Is a directory"},
      {"", {}, {"--config="}, "--config takes a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"set", "intake_per_hour=5"};
    if (!c.conf.empty()) {
      Write(dir_ / "hq.conf", c.conf);
      args.push_back("--config=hq.conf");
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = TvxHq(dir_, args, c.env);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    EXPECT_TRUE(Stores(dir_).empty());
    fs::remove(dir_ / "hq.conf");
  }
  // The help needs no config file, not even a broken one.
  Write(dir_ / "hq.conf", "bogus\n");
  Ran help = TvxHq(dir_, {"--config=hq.conf", "--help"});
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_NE(help.out.find("TVX_HQ_LISTEN"), std::string::npos);
}

// Without the page, serve says so and what to do, and serves the intake and the review.
TEST_F(Installed, WithoutThePageTheIntakeAndTheReviewAreServed) {
  const auto apps = RealApplications();
  const fs::path empty = dir_ / "empty", half = dir_ / "half", page = dir_ / "page";
  fs::create_directories(empty);
  fs::create_directories(half);
  fs::create_directories(page);
  Write(half / "index.html", "<!doctype html>");
  Write(page / "index.html", "<!doctype html><title>the page</title>");
  Write(page / "tvx-app.wasm", std::string("\0asm", 4));
  struct {
    const char* what;
    std::vector<std::string> args;
    std::string says;  // on standard error; nothing when empty
    int root;          // what / answers
  } cases[] = {
      {"nothing where the package installs it",
       {},
       std::string("no page at / (") + TVX_HQ_SITE +
           " is not there): install the package talvox-apply-generator-web or pass --site=DIR",
       404},
      {"an empty folder", {"--site=" + empty.string()}, empty.string() + " has no index.html", 404},
      {"a page without its program",
       {"--site=" + half.string()},
       half.string() + " has no tvx-app.wasm",
       404},
      {"no page, on purpose", {"--site="}, "", 404},
      {"the page", {"--site=" + page.string()}, "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.args.empty()) {
      ASSERT_FALSE(fs::exists(TVX_HQ_SITE)) << "the default page folder must be absent here";
    }
    std::vector<std::string> args = {"serve", "--listen=127.0.0.1:0", "--config=/dev/null",
                                     "--db=" + (dir_ / "hq.sqlite").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = TvxHq(dir_, args, {}, [&](int port) {
      httplib::Client http("127.0.0.1", port);
      http.set_read_timeout(60);
      httplib::Result root = http.Get("/");
      ASSERT_TRUE(root);
      EXPECT_EQ(root->status, c.root);
      if (c.root == 200) {
        EXPECT_EQ(root->body, "<!doctype html><title>the page</title>");
      }
      httplib::Result login = http.Get("/hq/login");
      ASSERT_TRUE(login);
      EXPECT_EQ(login->status, 200);
      const auto& [name, bytes] = *apps.begin();
      httplib::Result sent = http.Post(("/api/applications?name=" + Percent(name)).c_str(), bytes,
                                       "application/octet-stream");
      ASSERT_TRUE(sent);
      EXPECT_TRUE(sent->status == 201 || sent->status == 200) << sent->status << sent->body;
    });
    EXPECT_NE(r.port, 0) << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    // What it says of the page, in a line of its own; the store's event lines (a new store
    // migrated) may stand beside it.
    std::istringstream lines(r.err);
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("tvx-hq: event=", 0) != 0) said.push_back(line);
    if (c.says.empty()) {
      EXPECT_TRUE(said.empty()) << r.err;
    } else {
      ASSERT_EQ(said.size(), 1u) << r.err;
      EXPECT_NE(said[0].find(c.says), std::string::npos) << r.err;
    }
  }
}

}  // namespace
