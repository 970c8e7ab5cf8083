// The program in the user's terminal.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/tvx_app.h"
#include "cli/options.h"
#include "console/textfile.h"
#include "term/dropfile.h"
#include "term/terminal.h"

namespace {

// Turns the command line into a set of terminal options and a folder for the application file,
// then starts the full-screen run with them. Parsing only collects values. Which options may go
// together is checked afterwards, when the whole set is known. A door's drop file is read next,
// since it can supply the folder, and the folder is tested last before the run. Each refusal after
// parsing leaves through one helper, which prints a line on stderr and yields the usage error
// status.
constexpr cli::HelpText kHelp = {
    "Usage: tvx-app [OPTION]...\n"
    "Apply to join the TaLVoX group, full screen in this terminal: a menu, a page\n"
    "about the group, a coder form and a board form. Escape at the menu ends it.\n",
    "      --colors=DEPTH  the colours to use: 16, 256, 24bit, or palette (the\n"
    "                      terminal's 16 colours set to the program's own);\n"
    "                      by default what TERM, COLORTERM and the terminal\n"
    "                      itself say\n"
    "      --charset=SET   the characters on the wire: utf-8, or cp437 (the\n"
    "                      screen's code page 437 bytes as they are, for a\n"
    "                      terminal that speaks it); by default the locale's:\n"
    "                      cp437 where its character set is IBM437 or CP437\n"
    "                      (in a door: cp437)\n"
    "      --dir=DIR       write the application file into DIR, not the current\n"
    "                      directory\n"
    "      --spool=DIR     write it into DIR, a folder many runs share: a name\n"
    "                      already there is never replaced, a counter is added\n"
    "                      (SHORT-cod.2.tvx, SHORT-cod.3.tvx, ...)\n"
    "      --door=FILE     run as a bulletin board's door, on the caller's\n"
    "                      connection, from the board's drop file (DOOR32.SYS,\n"
    "                      DOOR.SYS or DORINFOn.DEF); no TERM needed; the spool is\n"
    "                      --spool or the drop file's folder\n"
    "      --telnet        serve a telnet caller on standard input, a connected\n"
    "                      socket (inetd, systemd's Accept=yes); needs --spool\n"
    "      --minutes=N     the telnet caller's time, 1 to 1440 (default 15)\n"
    "      --keys=KIND     what a caller's DEL (127) is: auto (Backspace, unless\n"
    "                      the terminal is a board terminal's kind: by its\n"
    "                      telnet terminal type or a first BS), pc (Backspace),\n"
    "                      board (Delete); default auto in a door and with\n"
    "                      --telnet, pc in a terminal\n"
    "      --reduced-motion\n"
    "                      fades, sweeps and rolls over at once, the title still,\n"
    "                      the continue prompt steady after 5 s\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n",
    "",
    "no terminal on stdin and stdout, or TERM unset, empty or dumb",
    "  TERM       the terminal's type, and through terminfo its colours\n"
    "  COLORTERM  truecolor or 24bit: the terminal takes 24-bit colour\n"
    "  XTERM_VERSION, MLTERM\n"
    "             set by xterm (331 and later) and mlterm: 24-bit colour\n"
    "  LC_ALL, LC_CTYPE, LANG\n"
    "             the locale, whose character set gives the default --charset\n",
    "In a door and with --telnet: 124 the caller's time is up, 129 the caller hung\n"
    "up (or SIGHUP); a first Ctrl-C in a form warns, a second within 2 s breaks.\n"
    "The terminal needs at least 80x25 cells. See tvx-app(1) for the keys.\n"};

// Returns the status instead of exiting, so main can refuse with a single return statement. The
// text goes through %s because it may hold a path or option value, where a percent sign must print
// as it stands.
int Refuse(const std::string& what) {
  std::fprintf(stderr, "tvx-app: %s\n", what.c_str());
  return cli::kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  console::TerminalOptions options;
  std::string dir, spool, door;
  // Set once --minutes is accepted. The number in options cannot show this, since a caller may
  // give the same value as the default.
  bool minutes = false;
  // Builds the callback for an option that takes a path. The inner lambda keeps a reference to one
  // of main's strings, which outlives the parse. An empty value is refused, so an empty string
  // further down always means the option was not given.
  auto folder = [](std::string& into) {
    return [&into](const char* value) {
      if (*value == '\0') return false;
      into = value;
      return true;
    };
  };
  int code = cli::Parse(argc, argv, "tvx-app", cli::Help(kHelp).c_str(),
                        {{"colors",
                          [&](const char* value) {
                            // Has no value until the parse succeeds, so it is copied into options
                            // only after that check; a refused word leaves the earlier setting
                            // alone.
                            term::ColourDepth depth;
                            if (!term::ParseColourOption(value, depth)) return false;
                            options.colors = depth;
                            return true;
                          },
                          term::ColourOptionValues()},
                         {"charset",
                          [&](const char* value) {
                            term::Charset charset;
                            if (!term::ParseCharsetOption(value, charset)) return false;
                            options.charset = charset;
                            return true;
                          },
                          term::CharsetOptionValues()},
                         {"dir", folder(dir), "a folder"},
                         {"spool", folder(spool), "a folder"},
                         {"door", folder(door), "a drop file"},
                         cli::Switch("telnet", options.telnet),
                         {"minutes",
                          [&](const char* value) {
                            int n = 0;
                            if (!cli::WholeNumber(value, 1, 1440, n)) return false;
                            options.minutes = n;
                            minutes = true;
                            return true;
                          },
                          "a whole number of minutes from 1 to 1440"},
                         {"keys",
                          [&](const char* value) {
                            term::Keys keys;
                            if (!term::ParseKeysOption(value, keys)) return false;
                            options.keys = keys;
                            return true;
                          },
                          term::KeysOptionValues()},
                         cli::Switch("reduced-motion", options.reduced_motion)},
                        stdout, stderr);
  // Anything but kRun is already the final exit status, so the checks below see only a command
  // line that parsed.
  if (code != cli::kRun) return code;
  // An empty door here means the missing spool is to blame. With both faults at once, the clash
  // with --door is the one reported.
  if (options.telnet && (!door.empty() || spool.empty()))
    return Refuse(door.empty() ? "--telnet needs --spool=DIR, the folder its callers' files go to"
                               : "--telnet cannot go with --door: a door's caller is the board's");
  if (minutes && !options.telnet)
    return Refuse("--minutes goes with --telnet (a door's time is in its drop file)");
  // Has to stand before the drop file block, which may fill spool itself: after it, a spool taken
  // from --door would be reported as a --spool the user never typed.
  if (!dir.empty() && (!spool.empty() || !door.empty()))
    return Refuse(std::string("--dir cannot go with --") + (spool.empty() ? "door" : "spool") +
                  ": a folder many runs share is a --spool; try 'tvx-app --help'");

  // Everything the run needs from outside is checked before anything is drawn.
  if (!door.empty()) {
    std::string error;
    if (!term::ReadDropFile(door, options.drop, error)) return Refuse(error);
    options.door = true;
    if (spool.empty()) {
      // The slash stays in the result: "/bbs/door.sys" gives "/bbs/", and "/door.sys" gives "/"
      // rather than an empty string, which would count as no folder. A bare "door.sys" gives ".".
      std::size_t slash = door.rfind('/');
      spool = slash == std::string::npos ? "." : door.substr(0, slash + 1);
    }
  }
  // At most one of the two is set by now, as --dir was refused beside --spool or --door. With both
  // empty the folder steps are skipped.
  const std::string& into = spool.empty() ? dir : spool;
  if (!into.empty()) {
    std::string problem = console::FolderProblem(into);
    if (!problem.empty())
      return Refuse((spool.empty() ? "--dir " : "spool ") + into + ": " + problem);
    // The flag marks a folder shared by many runs, true for a spool from the option or from the
    // drop file's path.
    console::SetFileFolder(into, !spool.empty());
  }
  // Comes after the drop file is read, because the record is made from the options as they stand
  // at this call. getenv gives null when the variable is unset, and that null is passed on.
  if (!spool.empty())
    console::SetApplicationsLog(true, term::RecordOf(options, std::getenv("SSH_CONNECTION")));
  // The result of the run becomes the exit status of the process.
  return console::RunInTerminal(TVX_APP, options);
}
