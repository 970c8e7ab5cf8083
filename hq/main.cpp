// tvx-hq: the group's side, where the applications are sent, kept and read.
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "hq/db.h"
#include "hq/form.h"
#include "hq/server.h"
#include "hq/service.h"

#ifndef TVX_HQ_SITE
#define TVX_HQ_SITE "/usr/share/talvox-apply-generator/web"
#endif

namespace {

constexpr const char* kHelp =
    "Usage: tvx-hq serve [--listen=HOST:PORT] [--db=DB] [--site=DIR] [--trust-proxy=ADDR]\n"
    "                    [--threads=N] [--max-connections=N] [--max-per-address=N]\n"
    "       tvx-hq adduser NAME [--db=DB]\n"
    "       tvx-hq import DIR [--db=DB]\n"
    "       tvx-hq set KEY=VALUE [--db=DB]\n"
    "The TaLVoX headquarters: takes in the application files that applicants send\n"
    "from the page (POST /api/applications?name=FILE), keeps each once, and lets the\n"
    "group's reviewers read, accept or decline them under /hq/.\n"
    "\n"
    "Commands:\n"
    "  serve         serve the intake, the review pages and the page's site\n"
    "  adduser NAME  add a reviewer; the password is read from standard input\n"
    "                (asked twice on a terminal)\n"
    "  import DIR    take the -cod.tvx and -dist.tvx files of DIR into the store,\n"
    "                each file's bytes once\n"
    "  set KEY=VALUE intake_per_hour (20), login_failures (5), lock_seconds (60)\n"
    "\n"
    "Options:\n"
    "      --db=DB            a SQLite file (default tvx-hq.sqlite here) or a\n"
    "                         postgresql://... URI that several servers may share\n"
    "      --listen=HOST:PORT where to listen (default 127.0.0.1:8080; port 0 picks\n"
    "                         a free one); an address other than loopback only as\n"
    "                         given, never a wildcard\n"
    "      --site=DIR         the page built by web/build.sh (default " TVX_HQ_SITE
    ")\n"
    "      --trust-proxy=ADDR believe X-Forwarded-For and X-Forwarded-Proto from\n"
    "                         this peer alone (the reverse proxy's address)\n"
    "      --threads=N        workers, the requests served at once (default 8)\n"
    "      --max-connections=N\n"
    "                         connections open at once (default 4096; fewer when\n"
    "                         the file limit is lower)\n"
    "      --max-per-address=N\n"
    "                         connections from one address, an IPv6 /64 counting\n"
    "                         as one (default 32; the trusted proxy is exempt)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 done (serve: stopped by SIGINT or SIGTERM), 1 failed, 2 a\n"
    "command line it does not take. See tvx-hq(1).\n";

int Usage(const std::string& what) {
  std::fprintf(stderr, "tvx-hq: %s; try 'tvx-hq --help'\n", what.c_str());
  return cli::kUsageError;
}

bool Terminal() { return isatty(STDIN_FILENO) == 1; }

// One line of standard input, without echo on a terminal.
bool ReadSecret(const char* prompt, std::string& out) {
  termios old{};
  const bool tty = Terminal() && tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::fprintf(stderr, "\n");
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return ok;
}

int AddUserCommand(hq::Db& db, const std::string& name) {
  if (name.empty() || name.size() > 64 || name.find_first_of(" \t\r\n") != std::string::npos)
    return Usage("a user name is 1 to 64 bytes without blanks");
  std::string password, again;
  if (!ReadSecret("Password: ", password)) {
    std::fprintf(stderr, "tvx-hq: no password on standard input\n");
    return 1;
  }
  if (Terminal() && (!ReadSecret("Again: ", again) || again != password)) {
    sodium_memzero(password.data(), password.size());
    std::fprintf(stderr, "tvx-hq: the two passwords differ\n");
    return 1;
  }
  if (password.size() < 8) {
    std::fprintf(stderr, "tvx-hq: a password of at least 8 bytes, please\n");
    return 1;
  }
  const bool added = hq::AddUser(db, name, password);
  sodium_memzero(password.data(), password.size());
  sodium_memzero(again.data(), again.size());
  if (!added) {
    std::fprintf(stderr, "tvx-hq: %s: there is a user of that name\n", name.c_str());
    return 1;
  }
  std::printf("tvx-hq: user %s added\n", name.c_str());
  return 0;
}

int ImportCommand(hq::Db& db, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  if (ec) {
    std::fprintf(stderr, "tvx-hq: %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());
  int refused = 0;
  for (const fs::path& p : files) {
    const std::string name = p.filename().string();
    // Application files, a spool's counted ones (bφb-cod.2.tvx) among them.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tvx") != 0) continue;
    std::ifstream in(p, std::ios::binary);
    std::string bytes(hq::kMaxFileBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    hq::Refusal why;
    std::optional<hq::Application> app = hq::Parse(name, bytes, why);
    if (!app) {
      ++refused;
      std::printf("%s: refused: %s%s\n", name.c_str(),
                  why.line ? ("line " + std::to_string(why.line) + ": ").c_str() : "",
                  why.message.c_str());
      continue;
    }
    hq::Stored s = hq::Store(db, *app, bytes, "import", static_cast<std::int64_t>(time(nullptr)));
    std::printf("%s: %s %lld\n", name.c_str(), s.first ? "stored as" : "already stored as",
                static_cast<long long>(s.id));
  }
  return refused ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "tvx-hq: libsodium cannot start\n");
    return 1;
  }
  // The command and its operand stand apart from the options, which are all --NAME=VALUE.
  std::vector<char*> options{argv[0]};
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0')
      options.push_back(argv[i]);
    else
      words.push_back(argv[i]);
  }
  std::string db_where = "tvx-hq.sqlite", listen = "127.0.0.1:8080", site, proxy;
  bool site_given = false;
  int threads = 8, max_connections = 4096, max_per_address = 32;
  auto number = [](int& into, int most) {
    return [&into, most](const char* v) {
      into = std::atoi(v);
      return into >= 1 && into <= most && std::strlen(v) <= 7 &&
             std::strspn(v, "0123456789") == std::strlen(v);
    };
  };
  auto text = [](std::string& into) {
    return [&into](const char* v) {
      into = v;
      return !into.empty();
    };
  };
  options.push_back(nullptr);
  int code = cli::Parse(static_cast<int>(options.size()) - 1, options.data(), "tvx-hq", kHelp,
                        {{"db", text(db_where), "a file name or a postgresql:// URI"},
                         {"listen", text(listen), "HOST:PORT"},
                         {"site",
                          [&](const char* v) {
                            site = v;
                            site_given = true;
                            return true;
                          },
                          "a folder"},
                         {"trust-proxy", text(proxy), "an address"},
                         {"threads", number(threads, 256), "1 to 256"},
                         {"max-connections", number(max_connections, 1000000), "1 to 1000000"},
                         {"max-per-address", number(max_per_address, 1000000), "1 to 1000000"}},
                        stdout, stderr);
  if (code != cli::kRun) return code;
  if (words.empty()) return Usage("a command is needed: serve, adduser, import or set");
  const std::string command = words[0];
  const std::size_t operands = command == "serve" ? 1 : 2;
  if (command != "serve" && command != "adduser" && command != "import" && command != "set")
    return Usage("unknown command '" + command + "'");
  if (words.size() != operands)
    return Usage(command + (operands == 1 ? " takes no operand" : " takes one operand"));

  hq::ServerOptions so;
  if (command == "serve") {
    if (!hq::ParseListen(listen, so.host, so.port))
      return Usage("--listen takes HOST:PORT, an address and a port, not '" + listen + "'");
    if (so.host == "0.0.0.0" || so.host == "::")
      return Usage("tvx-hq listens on one address, not on every one ('" + so.host + "')");
    if (!hq::IsLoopback(so.host))
      std::fprintf(stderr,
                   "tvx-hq: listening on %s, which is not loopback: without a TLS proxy in front, "
                   "passwords cross the network in the clear\n",
                   so.host.c_str());
    so.threads = threads;
    so.max_connections = max_connections;
    so.max_per_address = max_per_address;
    so.trusted_proxy = proxy;
    if (!site_given) {
      struct stat st;
      if (stat(TVX_HQ_SITE, &st) == 0 && S_ISDIR(st.st_mode)) site = TVX_HQ_SITE;
    }
    so.site = site;
  }

  std::unique_ptr<hq::Db> db;
  try {
    db = hq::Db::Open(db_where);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvx-hq: %s\n", e.what());
    return 1;
  }
  try {
    if (command == "adduser") return AddUserCommand(*db, words[1]);
    if (command == "import") return ImportCommand(*db, words[1]);
    if (command == "set") {
      const std::size_t eq = words[1].find('=');
      if (eq == std::string::npos ||
          !hq::SetLimit(*db, words[1].substr(0, eq), words[1].substr(eq + 1)))
        return Usage("set takes intake_per_hour, login_failures or lock_seconds =NUMBER");
      return 0;
    }
    return hq::Serve(*db, so, [&](int port) {
      std::printf("tvx-hq: listening on http://%s%s%s:%d/\n",
                  so.host.find(':') != std::string::npos ? "[" : "", so.host.c_str(),
                  so.host.find(':') != std::string::npos ? "]" : "", port);
      std::fflush(stdout);
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvx-hq: %s\n", e.what());
    return 1;
  }
}
