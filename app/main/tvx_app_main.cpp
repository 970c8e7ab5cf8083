// The program in the user's terminal.
#include "app/tvx_app.h"
#include "cli/options.h"
#include "console/term/terminal.h"

namespace {

constexpr char kHelp[] =
    "Usage: tvx-app [OPTION]...\n"
    "Apply to join the TaLVoX group, full screen in this terminal: a menu, a page\n"
    "about the group, a coder form and a board form. Escape at the menu ends it.\n"
    "\n"
    "The answers are written to the current directory, to SHORT-cod.tvx (coder form)\n"
    "or SHORT-dist.tvx (board form), SHORT being the short handle as typed in the\n"
    "form: one answer a line, in code page 437, mode 0600. A later application with\n"
    "the same short handle replaces the earlier file of the same form.\n"
    "\n"
    "Options:\n"
    "      --colors=DEPTH  the colours to use: 16, 256, 24bit, or palette (the\n"
    "                      terminal's 16 colours set to the program's own);\n"
    "                      by default what TERM and COLORTERM say\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0    Escape at the menu, after the exit screen\n"
    "  255  Ctrl-Break (Ctrl-C)\n"
    "  3, 4, 5, 101\n"
    "       the application file could not be written (path not found, too many\n"
    "       open files, access denied, disk write error): \"Runtime error NNN\"\n"
    "  1    no terminal on stdin and stdout, or TERM unset, empty or dumb\n"
    "  2    a command line it does not take\n"
    "\n"
    "Environment:\n"
    "  TERM       the terminal's type, and through terminfo its colours\n"
    "  COLORTERM  truecolor or 24bit: the terminal takes 24-bit colour\n"
    "\n"
    "The terminal needs at least 80x25 cells. See tvx-app(1) for the keys.\n";

}  // namespace

int main(int argc, char** argv) {
  console::TerminalOptions options;
  int code = cli::Parse(argc, argv, "tvx-app", kHelp,
                        {{"colors",
                          [&](const char* value) {
                            options.colors = cli::ColorsValue(value);
                            return options.colors != nullptr;
                          },
                          "16, 256, 24bit or palette"}},
                        stdout, stderr);
  if (code != cli::kRun) return code;
  return console::RunInTerminal(TVX_APP, options);
}
