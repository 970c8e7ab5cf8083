// The program in a window of its own.
#include "app/tvx_app.h"
#include "cli/options.h"
#include "window/window_frontend.h"

namespace {

// The range of --scale is written here and again in the option table in main; change both
// together.
constexpr cli::HelpText kHelp = {
    "Usage: tvx-app-window [OPTION]...\n"
    "Apply to join the TaLVoX group, in a window of its own that shows the VGA\n"
    "text screen dot for dot: a menu, a page about the group, a coder form and a\n"
    "board form. Escape at the menu ends it; closing the window is Ctrl-Break.\n",
    "      --scale=N    enlarge the 720x400 picture N times (1 to 16); by default\n"
    "                   the largest whole factor that fits the desktop\n"
    "      --font=FILE  the PSF font to draw with (8 dots wide, 16 high);\n"
    "                   by default /usr/share/consolefonts/default8x16.psf.gz\n"
    "      --reduced-motion\n"
    "                   fades, sweeps and rolls over at once, the title still,\n"
    "                   the continue prompt steady after 5 s\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n",
    ", or the window closed",
    "no display, or the font could not be read",
    "  DISPLAY, WAYLAND_DISPLAY  the display to open the window on\n",
    "See tvx-app-window(1) for the keys.\n"};

}  // namespace

int main(int argc, char** argv) {
  // Starts with the defaults; the handlers below write into it by reference, so what is not given
  // on the command line keeps its default.
  window::WindowOptions options;
  int code = cli::Parse(
      argc, argv, "tvx-app-window", cli::Help(kHelp).c_str(),
      {{"scale", [&](const char* value) { return cli::ScaleValue(value, options.scale); },
        "a whole number from 1 to 16"},
       {"font",
        [&](const char* value) {
          options.font = value;
          // False refuses the value, here an empty name as in --font= with nothing after it.
          return *value != '\0';
        },
        "a file name"},
       cli::Switch("reduced-motion", options.reduced_motion)},
      stdout, stderr);
  // Any other code is the exit status, so a request for help or a bad option ends the program
  // before a window is opened.
  if (code != cli::kRun) return code;
  return window::RunInWindow(TVX_APP, options);
}
