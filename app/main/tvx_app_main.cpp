// The program in the user's terminal.
#include "app/tvx_app.h"
#include "cli/options.h"
#include "term/terminal.h"

namespace {

// Turns the command line into terminal options, then runs the program under them and hands the
// result back as the exit status. An option the user leaves out stays unset in the options, and
// the default described in the help text applies.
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
    "The terminal needs at least 80x25 cells. See tvx-app(1) for the keys.\n"};

}  // namespace

int main(int argc, char** argv) {
  console::TerminalOptions options;
  // Both handlers capture options by reference and fill it during this call, so it must be
  // declared first and is complete only once the call returns. A handler returns false to refuse
  // its value.
  int code = cli::Parse(argc, argv, "tvx-app", cli::Help(kHelp).c_str(),
                        {{"colors",
                          [&](const char* value) {
                            term::ColourDepth depth;
                            if (!term::ParseColourOption(value, depth)) return false;
                            // Reached only after a successful parse, so a refused value leaves the
                            // earlier setting untouched and the uninitialised local is never
                            // copied.
                            options.colors = depth;
                            return true;
                          },
                          term::ColourOptionValues()},
                         {"charset",
                          [&](const char* value) {
                            term::Charset charset;
                            if (!term::ParseCharsetOption(value, charset)) return false;
                            // As with the colours, stored only once the name has been recognised.
                            options.charset = charset;
                            return true;
                          },
                          term::CharsetOptionValues()}},
                        stdout, stderr);
  // Any code but kRun is already the exit status: --help, for one, ends here, before RunInTerminal
  // is called.
  if (code != cli::kRun) return code;
  // TVX_APP is passed as a function, not called here.
  return console::RunInTerminal(TVX_APP, options);
}
