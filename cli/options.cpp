/*
 * Turns a command line into calls on each program's own options, and puts together the text that
 * --help prints. Parse builds a getopt_long table from the caller's option list, hands each value
 * to that option's take function as it is read, and stops at the first word it has to refuse. Its
 * result tells the caller whether to go on (kRun) or is the exit code to end with. Options read
 * before a refused one have already taken effect by then.
 */
#include "cli/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/version.h"

namespace cli {

namespace {

// getopt_long's value for the program's own option i.
constexpr int kOwn = 1000;

int Complain(std::FILE* err, const char* program, const std::string& what) {
  std::fprintf(err, "%s: %s; try '%s --help'\n", program, what.c_str(), program);
  return kUsageError;
}

// The option as typed, without a value given to it.
std::string Typed(const char* arg) {
  // "--scale=3" gives "--scale"; a word without '=' comes back whole.
  std::string s = arg;
  std::size_t eq = s.find('=');
  return eq == std::string::npos ? s : s.substr(0, eq);
}

int Print(std::FILE* out, std::FILE* err, const char* program, const std::string& text) {
  std::fputs(text.c_str(), out);
  // fputs may only fill the buffer, so a full disk can first show at the flush; ferror also
  // catches a write that failed earlier.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    std::fprintf(err, "%s: write error: %s\n", program, std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

std::string Help(const HelpText& text) {
  std::string s = text.about;
  s += "\n"
       "The answers are written to the current directory, to SHORT-cod.tvx (coder form)\n"
       "or SHORT-dist.tvx (board form), SHORT being the short handle as typed in the\n"
       "form: one answer a line, in code page 437, mode 0600. A later application with\n"
       "the same short handle replaces the earlier file of the same form.\n"
       "\n"
       "Options:\n";
  s += text.options;
  s += "\n"
       "Exit status:\n"
       "  0    Escape at the menu, after the exit screen\n"
       "  255  Ctrl-Break (Ctrl-C";
  s += text.also_break;
  s += ")\n"
       "  3, 4, 5, 101\n"
       "       the application file could not be written (path not found, too many\n"
       "       open files, access denied, disk write error): \"Runtime error NNN\"\n"
       "  1    ";
  s += text.cannot_run;
  s += "\n"
       "  2    a command line it does not take\n"
       "\n"
       "Environment:\n";
  s += text.environment;
  s += "\n";
  // Nothing is added after this, so the closing line has to bring its own newline.
  s += text.last;
  return s;
}

int Parse(int argc, char** argv, const char* program, const char* help,
          const std::vector<Option>& options, std::FILE* out, std::FILE* err) {
  // Row i returns kOwn + i, above any character code, so an own option can't be mistaken for 'h',
  // 'V', ':' or '?'.
  std::vector<option> table;
  for (std::size_t i = 0; i < options.size(); ++i)
    table.push_back({options[i].name, options[i].is_switch ? no_argument : required_argument,
                     nullptr, kOwn + static_cast<int>(i)});
  table.push_back({"help", no_argument, nullptr, 'h'});
  table.push_back({"version", no_argument, nullptr, 'V'});
  table.push_back({nullptr, 0, nullptr, 0});

  // The complaints are our own, one line each, and name the program rather than argv[0].
  opterr = 0;
  optind = 0;  // glibc: start afresh, also for a second command line in one process
  for (;;) {
    // The leading colon makes a missing value come back as ':' instead of '?', which gives it a
    // complaint of its own.
    int c = getopt_long(argc, argv, ":hV", table.data(), nullptr);
    if (c == -1) break;
    const char* arg = argv[optind - 1];
    if (c == 'h') return Print(out, err, program, help);
    if (c == 'V') return Print(out, err, program, std::string(program) + " " + kVersion + "\n");
    if (c == ':') return Complain(err, program, "option '" + Typed(arg) + "' requires a value");
    if (c == '?') {
      // A long option given a value it doesn't take, such as --help=x, leaves its table value in
      // optopt; an unknown letter leaves that letter, and an unknown long name leaves 0.
      if (optopt == 'h' || optopt == 'V' || optopt >= kOwn) {
        if (std::strncmp(arg, "--", 2) == 0)
          return Complain(err, program, "option '" + Typed(arg) + "' takes no value");
      }
      if (optopt != 0)
        return Complain(err, program,
                        std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
      return Complain(err, program, "unrecognized option '" + Typed(arg) + "'");
    }
    // With kOwn at 1000, a c of 1002 is options[2].
    const Option& o = options[static_cast<std::size_t>(c - kOwn)];
    if (!o.take(o.is_switch ? nullptr : optarg))
      return Complain(
          err, program,
          std::string("--") + o.name + " takes " + o.accepted + ", not '" + optarg + "'");
  }
  // getopt_long moves words that aren't options to the end, so optind now stands at the first of
  // them.
  if (optind < argc)
    return Complain(err, program, std::string("unexpected argument '") + argv[optind] + "'");
  return kRun;
}

bool WholeNumber(const char* value, int lo, int hi, int& n) {
  // Nine digits at most: no value any option takes is longer, and none overflows.
  if (*value == '\0' || std::strlen(value) > 9) return false;
  // Built up in v, so n keeps its old value when the text is refused. "12" goes 0, 1, 12; a sign
  // or a space fails the digit test.
  int v = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (v < lo || v > hi) return false;
  n = v;
  return true;
}

bool ScaleValue(const char* value, int& scale) { return WholeNumber(value, 1, kMaxScale, scale); }

// The option holds a reference to flag, so flag must outlive it.
Option Switch(const char* name, bool& flag) {
  return {name,
          [&flag](const char*) {
            // Accepting every time keeps a switch away from Parse's complaint, which quotes a
            // value.
            flag = true;
            return true;
          },
          "", true};
}

}  // namespace cli
