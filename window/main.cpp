// The program in a window of its own.
#include "app/tvx_app.h"
#include "cli/options.h"
#include "window/window_frontend.h"

namespace {

constexpr char kHelp[] =
    "Usage: tvx-app-window [OPTION]...\n"
    "Apply to join the TaLVoX group, in a window of its own that shows the VGA\n"
    "text screen dot for dot: a menu, a page about the group, a coder form and a\n"
    "board form. Escape at the menu ends it; closing the window is Ctrl-Break.\n"
    "\n"
    "The answers are written to the current directory, to SHORT-cod.tvx (coder form)\n"
    "or SHORT-dist.tvx (board form), SHORT being the short handle as typed in the\n"
    "form: one answer a line, in code page 437, mode 0600. A later application with\n"
    "the same short handle replaces the earlier file of the same form.\n"
    "\n"
    "Options:\n"
    "      --scale=N    enlarge the 720x400 picture N times (1 to 16); by default\n"
    "                   the largest whole factor that fits the desktop\n"
    "      --font=FILE  the PSF font to draw with (8 dots wide, 16 high);\n"
    "                   by default /usr/share/consolefonts/default8x16.psf.gz\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0    Escape at the menu, after the exit screen\n"
    "  255  Ctrl-Break (Ctrl-C, or the window closed)\n"
    "  3, 4, 5, 101\n"
    "       the application file could not be written (path not found, too many\n"
    "       open files, access denied, disk write error): \"Runtime error NNN\"\n"
    "  1    no display, or the font could not be read\n"
    "  2    a command line it does not take\n"
    "\n"
    "Environment:\n"
    "  DISPLAY, WAYLAND_DISPLAY  the display to open the window on\n"
    "\n"
    "See tvx-app-window(1) for the keys.\n";

}  // namespace

int main(int argc, char** argv) {
  window::WindowOptions options;
  int code = cli::Parse(argc, argv, "tvx-app-window", kHelp,
                        {{"scale", [&](const char* value) { return cli::ScaleValue(value, options.scale); },
                          "a whole number from 1 to 16"},
                         {"font",
                          [&](const char* value) {
                            options.font = value;
                            return *value != '\0';
                          },
                          "a file name"}},
                        stdout, stderr);
  if (code != cli::kRun) return code;
  return window::RunInWindow(TVX_APP, options);
}
