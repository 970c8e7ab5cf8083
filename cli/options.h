// The command line of the programs: --help, --version and each program's own options,
// read with getopt_long. Nothing here needs a terminal or a display.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// What Parse returns when the program is to run.
inline constexpr int kRun = -1;
// The exit code of a command line the program does not take.
inline constexpr int kUsageError = 2;

// One option of a program's own: one that takes a value (--name=VALUE), or a switch.
struct Option {
  const char* name;
  // Takes the value (nullptr for a switch); false when the option does not accept it.
  std::function<bool(const char* value)> take;
  // The values it accepts, for the complaint about one it does not.
  const char* accepted;
  bool is_switch = false;
};

// An option that takes no value and turns flag on.
Option Switch(const char* name, bool& flag);

// What a program's --help says of its own; the rest (the files it writes, the exit codes
// the programs share, the headings) is the same in every program.
struct HelpText {
  const char* about;        // the usage line and a paragraph on what the program is
  const char* options;      // the option lines, --help and --version included
  const char* also_break;   // what else is Ctrl-Break beside Ctrl-C: ", or ..." or ""
  const char* cannot_run;   // why the program ends with 1 without running
  const char* environment;  // the lines under "Environment:"
  const char* last;         // the closing line
};
std::string Help(const HelpText& text);

// Reads argv. --help (-h) writes help to out, --version (-V) "program VERSION"; both
// return 0, or 1 when out cannot be written. A command line the program does not take
// gets one line on err and returns kUsageError. Otherwise the options have been taken
// and it returns kRun.
int Parse(int argc, char** argv, const char* program, const char* help,
          const std::vector<Option>& options, std::FILE* out, std::FILE* err);

// A whole number from lo to hi, written in decimal digits alone.
bool WholeNumber(const char* value, int lo, int hi, int& n);

// A whole enlargement factor from 1 to kMaxScale, written in decimal digits alone.
inline constexpr int kMaxScale = 16;
bool ScaleValue(const char* value, int& scale);

}  // namespace cli
