// tvx-hq: the group's side, where the applications are sent, kept and read.
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "hq/config.h"
#include "hq/db.h"
#include "hq/form.h"
#include "hq/log.h"
#include "hq/notify.h"
#include "hq/server.h"
#include "hq/service.h"
#include "hq/site.h"
#include "hq/spool.h"

#ifndef TVX_HQ_SITE
// A build may define each of these three itself. They must stay string literals, because kHelp
// splices them in by joining neighbouring literals, and so the help shows the values in force.
#define TVX_HQ_SITE "/usr/share/talvox-apply-generator/web"
#endif
#ifndef TVX_HQ_CONFIG
#define TVX_HQ_CONFIG "/etc/tvx-hq/tvx-hq.conf"
#endif
#ifndef TVX_HQ_DB
#define TVX_HQ_DB "tvx-hq.sqlite"
#endif

namespace {

constexpr const char* kHelp =
    "Usage: tvx-hq serve [--listen=HOST:PORT] [--db=DB] [--site=DIR] [--trust-proxy=ADDR]\n"
    "                    [--threads=N] [--max-connections=N] [--max-per-address=N]\n"
    "       tvx-hq adduser|passwd|deluser NAME [--db=DB]\n"
    "       tvx-hq users|logout-all [--db=DB]\n"
    "       tvx-hq import DIR [--db=DB]\n"
    "       tvx-hq backup FILE [--overwrite] [--db=DB]\n"
    "       tvx-hq set KEY=VALUE [--db=DB]\n"
    "The TaLVoX headquarters: takes in the application files that applicants send\n"
    "from the page (POST /api/applications?name=FILE), keeps each once, and lets the\n"
    "group's reviewers read, accept or decline them under /hq/.\n"
    "\n"
    "Commands:\n"
    "  serve         serve the intake, the review pages and the page's site\n"
    "  adduser NAME  add a reviewer; the password is read from standard input\n"
    "                (asked twice on a terminal); names are one whatever their case\n"
    "  passwd NAME   give a reviewer a new password, read as adduser reads it;\n"
    "                their sessions end\n"
    "  deluser NAME  remove a reviewer and end their sessions; their decisions\n"
    "                keep the name\n"
    "  users         the reviewers and when each last logged in\n"
    "  logout-all    end every reviewer's session\n"
    "  import DIR    take the -cod.tvx and -dist.tvx files of DIR into the store,\n"
    "                each file's bytes once\n"
    "  backup FILE   write a consistent copy of a SQLite store to FILE (mode 0600)\n"
    "                while it is served; serving the copy restores it\n"
    "  set KEY=VALUE intake_per_hour (20), login_failures (5), lock_seconds (60);\n"
    "                notify_url: POST each new application's id, form, handle, time\n"
    "                and review page as JSON there; public_url: the review's own\n"
    "                address, for those links (default: where it listens)\n"
    "\n"
    "Options:\n"
    "      --config=FILE      the config file (default, where it is there:\n"
    "                         " TVX_HQ_CONFIG
    ")\n"
    "      --db=DB            a SQLite file or a postgresql://... URI that several\n"
    "                         servers may share (default " TVX_HQ_DB
    ")\n"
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
    "      --overwrite        backup: replace FILE if it exists\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Each option may also be set in the environment, TVX_HQ_ and its name in capitals\n"
    "with '_' for '-' (TVX_HQ_LISTEN, TVX_HQ_DB, TVX_HQ_TRUST_PROXY, ...), or in the\n"
    "config file, one KEY=VALUE line each (listen=127.0.0.1:8080; a line starting\n"
    "with '#' is a comment). The command line wins over the environment, the\n"
    "environment over the file.\n"
    "\n"
    "Exit status: 0 done (serve: stopped by SIGINT or SIGTERM), 1 failed, 2 a\n"
    "command line, variable or config file line it does not take. See tvx-hq(1).\n";

// Everything the command line says; the one place options are read into.
struct CommandLine {
  std::string command;
  std::string operand;  // the command's one operand, for those that take one
  std::string db = TVX_HQ_DB;
  std::string listen = "127.0.0.1:8080";
  std::string site;
  // Set by the option's handler even for an empty value, so that SiteToServe can tell a folder
  // that was given from none.
  bool site_given = false;
  // Empty means that no proxy was named, since the option refuses an empty value.
  std::string trust_proxy;
  int threads = 8;
  int max_connections = 4096;
  int max_per_address = 32;
  bool overwrite = false;
};

int Usage(const std::string& what) {
  std::fprintf(stderr, "tvx-hq: %s; try 'tvx-hq --help'\n", what.c_str());
  return cli::kUsageError;
}

// Returns the exit status 1, so that a command can end with `return Fail(...)`. Functions
// returning bool drop the 1 with a comma and return false.
int Fail(const std::string& what) {
  std::fprintf(stderr, "tvx-hq: %s\n", what.c_str());
  return 1;
}

bool Terminal() { return isatty(STDIN_FILENO) == 1; }

// One line of standard input, without echo on a terminal.
bool ReadSecret(const char* prompt, std::string& out) {
  termios old{};
  // If the terminal's settings cannot be read there would be nothing to restore, so the line is
  // then read as from a pipe, with no prompt.
  const bool tty = Terminal() && tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    // The prompt goes to standard error, which leaves standard output to the command's result.
    std::fprintf(stderr, "%s", prompt);
    // Only the copy loses ECHO; `old` is kept as it was for the way back.
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  // A last line without its newline still counts. It fails when the input ends before any
  // character.
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (tty) {
    // Done whether or not a line was read, else the shell would be left without echo. The newline
    // stands in for the Enter that was not shown.
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::fprintf(stderr, "\n");
  }
  // getline keeps the \r of a line ended by CR LF, and it would otherwise become part of the
  // password.
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return ok;
}

// A password wiped from memory when it goes.
struct Secret {
  std::string text;
  // Unlike a plain memset, sodium_memzero is not dropped by the optimiser when the memory is about
  // to be freed.
  ~Secret() { sodium_memzero(text.data(), text.size()); }
};

// Counted in bytes, as size() is: four letters of two UTF-8 bytes each already make 8.
constexpr std::size_t kMinPassword = 8;

// The new password from standard input, asked twice on a terminal; else a line saying why.
bool NewPassword(Secret& password) {
  Secret again;
  if (!ReadSecret("Password: ", password.text)) return Fail("no password on standard input"), false;
  // Terminal() is asked first, so a pipe has to supply one line, not two.
  if (Terminal() && (!ReadSecret("Again: ", again.text) || again.text != password.text))
    return Fail("the two passwords differ"), false;
  if (password.text.size() < kMinPassword)
    return Fail("a password of at least " + std::to_string(kMinPassword) + " bytes, please"), false;
  return true;
}

constexpr std::size_t kMaxUserName = 64;

bool UserName(const std::string& name) {
  if (name.empty() || name.size() > kMaxUserName) return false;
  // Read as unsigned char, so the bytes of a UTF-8 name, 0x80 and up, are not negative and do not
  // pass for control characters. The space is the highest byte the first test refuses, which
  // covers tab and newline too.
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

// Seconds since the epoch by the machine's clock. The server may run on another one, see
// ServeCommand.
std::int64_t Clock() { return static_cast<std::int64_t>(time(nullptr)); }

// Whether the name is free is known only from AddUser's answer, so the password is asked for first
// even when the name turns out to be taken.
int AddUserCommand(const CommandLine& cl, hq::Db& db) {
  Secret password;
  if (!NewPassword(password)) return 1;
  if (!hq::AddUser(db, cl.operand, password.text, Clock()))
    return Fail(cl.operand + ": there is a user of that name");
  std::printf("tvx-hq: user %s added\n", cl.operand.c_str());
  return 0;
}

int PasswdCommand(const CommandLine& cl, hq::Db& db) {
  Secret password;
  if (!NewPassword(password)) return 1;
  if (!hq::ChangePassword(db, cl.operand, password.text))
    return Fail(cl.operand + ": no such user");
  std::printf("tvx-hq: password of %s changed; their sessions ended\n", cl.operand.c_str());
  return 0;
}

int DelUserCommand(const CommandLine& cl, hq::Db& db) {
  if (!hq::DeleteUser(db, cl.operand)) return Fail(cl.operand + ": no such user");
  std::printf("tvx-hq: user %s deleted; their sessions ended\n", cl.operand.c_str());
  return 0;
}

int UsersCommand(const CommandLine&, hq::Db& db) {
  for (const hq::UserInfo& u : hq::Users(db)) {
    std::string when = "never";
    // 0 stands for no login so far; formatted as a time it would read 1970-01-01.
    if (u.last_login) {
      std::time_t t = static_cast<std::time_t>(u.last_login);
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
      when = buf;
    }
    // The `*` takes the column's width as an int: 64 / 4 = 16 bytes. A longer name is not cut, it
    // pushes the rest of its line to the right.
    std::printf("%-*s  last login %s\n", static_cast<int>(kMaxUserName) / 4, u.name.c_str(),
                when.c_str());
  }
  return 0;
}

int LogoutAllCommand(const CommandLine&, hq::Db& db) {
  const std::int64_t n = hq::EndAllSessions(db);
  std::printf("tvx-hq: %lld session%s ended\n", static_cast<long long>(n), n == 1 ? "" : "s");
  return 0;
}

// Takes the regular files directly in the folder, not those of its subfolders. A refused file is
// reported and passed over; the others are still stored, but the exit status is then 1.
int ImportCommand(const CommandLine& cl, hq::Db& db) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  // With ec, a folder that cannot be opened gives an empty loop and an error to report below,
  // instead of an exception.
  for (const fs::directory_entry& e : fs::directory_iterator(cl.operand, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  if (ec) return Fail(cl.operand + ": " + ec.message());
  // A directory is listed in no particular order; sorting makes the files go into the store, and
  // onto the screen, by name.
  std::sort(files.begin(), files.end());
  // What the spool's log says of each file, where there is one; a line it cannot read
  // leaves that file without its source, and the import goes on.
  const fs::path log = fs::path(cl.operand) / "applications.log";
  std::map<std::string, hq::SpoolSource> sources;
  // Without a log the map stays empty and the files are stored with no source.
  if (fs::exists(log, ec))
    sources = hq::ReadSpoolLog(log.string(), [](int line, const std::string& why) {
      hq::Log("import.log_skipped", {hq::F("line", line), hq::F("why", why)});
    });
  int refused = 0;
  for (const fs::path& p : files) {
    // The length is tested before the ending because size() - 4 would wrap round for a shorter
    // name and compare would throw.
    const std::string name = p.filename().string();
    // Application files, a spool's counted ones (bφb-cod.2.tvx) among them.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tvx") != 0) continue;
    std::ifstream in(p, std::ios::binary);
    // One byte more than the limit: a longer file comes out at kMaxFileBytes + 1 bytes, enough to
    // show that it is too long without reading all of it.
    std::string bytes(hq::kMaxFileBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer ends the read early, which is the usual case. Without the
    // cut, the zero bytes left over would be parsed and stored as part of the file.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    hq::Refusal why;
    std::optional<hq::Application> app = hq::Parse(name, bytes, why);
    if (!app) {
      ++refused;
      hq::Log("import.refused", {hq::F("file", name), hq::F("line", why.line)});
      // A line of 0 means that the refusal concerns no single line, and the part is left out. The
      // temporary string behind c_str() lives until printf has returned.
      std::printf("%s: refused: %s%s\n", name.c_str(),
                  why.line ? ("line " + std::to_string(why.line) + ": ").c_str() : "",
                  why.message.c_str());
      continue;
    }
    // The application's page compares the sender with this very word to tell an imported file from
    // one sent in, so the two must change together.
    hq::Stored s = hq::Store(db, *app, bytes, "import", Clock());
    const auto source = sources.find(name);
    // Reached for bytes already in the store too, so importing a folder again passes on a source
    // that an earlier run did not have.
    if (source != sources.end()) hq::KeepSource(db, s.id, source->second);
    hq::Log(s.first ? "import.stored" : "import.again",
            {hq::F("file", name), hq::F("id", s.id), hq::F("form", hq::FormName(app->form))});
    std::printf("%s: %s %lld\n", name.c_str(), s.first ? "stored as" : "already stored as",
                static_cast<long long>(s.id));
  }
  return refused ? 1 : 0;
}

int BackupCommand(const CommandLine& cl, hq::Db& db) {
  // Backup returns nothing to test; a failure it throws goes to main's handler, and the line below
  // is not printed.
  hq::Backup(db, cl.operand, cl.overwrite);
  std::printf("tvx-hq: %s written\n", cl.operand.c_str());
  return 0;
}

int SetCommand(const CommandLine& cl, hq::Db& db) {
  // The first '=' splits, so one inside a URL stays in the value: notify_url=X?a=b gives X?a=b.
  // With no '=' at all, the key is the whole operand.
  const std::size_t eq = cl.operand.find('=');
  const std::string key = cl.operand.substr(0, eq);
  if (eq != std::string::npos && hq::IsUrlSetting(key)) {
    if (!hq::SetUrl(db, key, cl.operand.substr(eq + 1)))
      return Usage(key + " takes an http:// or https:// URL, or nothing to unset it");
    return 0;
  }
  // The missing '=' has to be tested first: npos + 1 is 0, and the whole operand would be handed
  // over as the value.
  if (eq == std::string::npos || !hq::SetLimit(db, key, cl.operand.substr(eq + 1)))
    return Usage(
        "set takes intake_per_hour, login_failures or lock_seconds =NUMBER, or notify_url or "
        "public_url =URL");
  return 0;
}

// The environment variable a test sets to move the server's clock: a file holding the
// time in seconds since the epoch, read at every look at the clock. Not for production.
constexpr const char* kTestClock = "TVX_HQ_TEST_CLOCK";

// Turns the command line into ServerOptions and stays in hq::Serve. What depends on the port waits
// for Serve's callback, since with port 0 the number is not known before.
int ServeCommand(const CommandLine& cl, hq::Db& db) {
  hq::ServerOptions so;
  // The answer is not looked at: cl.listen is either the built-in default or a text the option's
  // handler has put through this same parser.
  hq::ParseListen(cl.listen, so.host, so.port);
  if (!hq::IsLoopback(so.host))
    std::fprintf(stderr,
                 "tvx-hq: listening on %s, which is not loopback: without a TLS proxy in front, "
                 "passwords cross the network in the clear\n",
                 so.host.c_str());
  so.threads = cl.threads;
  so.max_connections = cl.max_connections;
  so.max_per_address = cl.max_per_address;
  so.trusted_proxy = cl.trust_proxy;
  so.site = hq::SiteToServe(cl.site, cl.site_given, TVX_HQ_SITE, stderr);
  if (const char* file = std::getenv(kTestClock)) {
    hq::Log("clock.test", {hq::F("file", file)});
    const std::string path = file;
    // The path is captured by value because the function is called long after this block has
    // ended.
    so.now = [path] {
      // Opened afresh at each call, so a test moves the clock by rewriting the file. A missing or
      // unreadable file gives 0.
      std::ifstream in(path);
      long long t = 0;
      in >> t;
      return static_cast<std::int64_t>(t);
    };
  }
  // It runs on the server's clock, so a test that moves the time also brings retries due. Being a
  // local declared before Serve is called, it outlives the serving, and its destructor ends the
  // thread however Serve is left.
  hq::Notifier notifier(
      db, so.now ? so.now : [] { return Clock(); });
  return hq::Serve(db, so, [&](int port) {
    // An IPv6 host holds colons and needs brackets to part it from the port: ::1 and 8080 become
    // [::1]:8080.
    const bool v6 = so.host.find(':') != std::string::npos;
    const std::string origin = "http://" + std::string(v6 ? "[" : "") + so.host + (v6 ? "]" : "") +
                               ":" + std::to_string(port);
    // Set before Start, or the first notification could be built with no address in its link.
    notifier.SetOrigin(origin);
    notifier.Start();
    std::printf("tvx-hq: listening on %s/\n", origin.c_str());
    // Into a pipe or file standard output is held in a buffer, and a program waiting for this line
    // to learn the port would not see it.
    std::fflush(stdout);
  });
}

struct Command {
  const char* name;
  const char* operand;  // what its one operand is, or nullptr for none
  int (*run)(const CommandLine&, hq::Db&);
  bool migrate = true;  // false: the store is read as it is, at any version
};
// Both ParseCommandLine and main look a command up here. A new one also needs its lines in kHelp
// and its name in the message for a missing command.
const Command kCommands[] = {
    {"serve", nullptr, ServeCommand},
    {"adduser", "a user name", AddUserCommand},
    {"passwd", "a user name", PasswdCommand},
    {"deluser", "a user name", DelUserCommand},
    {"users", nullptr, UsersCommand},
    {"logout-all", nullptr, LogoutAllCommand},
    {"import", "a folder", ImportCommand},
    // A copy taken before an upgrade is one of the store as the older program left it.
    {"backup", "a file to write", BackupCommand, false},
    {"set", "KEY=VALUE", SetCommand},
};

// Reads argv into cl; kRun, or the exit code when the program is not to run.
int ParseCommandLine(int argc, char** argv, CommandLine& cl) {
  // The command and its operand stand apart from the options, which are all --NAME[=VALUE].
  std::vector<char*> options{argv[0]};
  // Commands and options may come in any order. A lone '-' and an empty argument count as words.
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0')
      options.push_back(argv[i]);
    else
      words.push_back(argv[i]);
  }
  // Makes the handler for one numeric option: digits only, at most seven of them (enough for
  // 1000000), and a value from 1 to `most`. So "0", "+5" and "8x" are refused. The field is
  // written before the tests, so it means nothing after a false.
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
  // An argv ends in a null pointer that argc does not count, hence the size() - 1 below.
  options.push_back(nullptr);
  int code = hq::Gather(static_cast<int>(options.size()) - 1, options.data(), "tvx-hq", kHelp,
                        {{"db", text(cl.db), "a file name or a postgresql:// URI"},
                         {"listen",
                          [&](const char* v) {
                            // Parsed here as a test; host and port are dropped, and ServeCommand
                            // parses the kept text again.
                            std::string host;
                            int port;
                            cl.listen = v;
                            return hq::ParseListen(cl.listen, host, port) && host != "0.0.0.0" &&
                                   host != "::";
                          },
                          "HOST:PORT, one address (not a wildcard) and a port"},
                         {"site",
                          [&](const char* v) {
                            cl.site = v;
                            cl.site_given = true;
                            return true;
                          },
                          "a folder"},
                         {"trust-proxy", text(cl.trust_proxy), "an address"},
                         {"threads", number(cl.threads, 256), "1 to 256"},
                         {"max-connections", number(cl.max_connections, 1000000), "1 to 1000000"},
                         {"max-per-address", number(cl.max_per_address, 1000000), "1 to 1000000"},
                         cli::Switch("overwrite", cl.overwrite)},
                        TVX_HQ_CONFIG, stdout, stderr);
  // Any code but kRun is the program's exit status, and main returns it as it is.
  if (code != cli::kRun) return code;
  if (words.empty())
    return Usage(
        "a command is needed: serve, adduser, passwd, deluser, users, logout-all, "
        "import, backup or set");
  cl.command = words[0];
  const Command* c = nullptr;
  for (const Command& k : kCommands)
    if (cl.command == k.name) c = &k;
  if (!c) return Usage("unknown command '" + cl.command + "'");
  // The command is itself a word, so `passwd alice` makes 2 and `users` makes 1. A missing operand
  // and a surplus one both fail the same test.
  const std::size_t operands = c->operand ? 2 : 1;
  if (words.size() != operands)
    return Usage(cl.command + (c->operand ? " takes one operand, " + std::string(c->operand)
                                          : " takes no operand"));
  if (c->operand) cl.operand = words[1];
  // The test goes by the wording in kCommands; rewording "a user name" in one place alone would
  // switch it off.
  if (c->operand && std::strcmp(c->operand, "a user name") == 0 && !UserName(cl.operand))
    return Usage("a user name is 1 to " + std::to_string(kMaxUserName) +
                 " bytes without blanks or control characters");
  return cli::kRun;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any password is handled. A result of 1 means the library was already started, so only a
  // negative one is a failure.
  if (sodium_init() < 0) return Fail("libsodium cannot start");
  CommandLine cl;
  int code = ParseCommandLine(argc, argv, cl);
  if (code != cli::kRun) return code;
  // Cannot stay null: ParseCommandLine returns kRun only for a name it found in the same table.
  const Command* command = nullptr;
  for (const Command& k : kCommands)
    if (cl.command == k.name) command = &k;
  // Asked before the store is opened, so the advice comes without a connection to the database.
  if (cl.command == "backup" && hq::IsPostgres(cl.db))
    return Fail(
        "a PostgreSQL store is backed up with PostgreSQL's own pg_dump: pg_dump -Fc -f FILE "
        "'URI' (see docs/hq.md)");
  std::unique_ptr<hq::Db> db;
  try {
    // Opening and running share one try: a std::exception from either becomes a single line on
    // standard error and exit status 1.
    db = hq::Db::Open(cl.db, command->migrate);
    return command->run(cl, *db);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
