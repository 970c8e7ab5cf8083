/*
 * Settings are built up in layers: Gather parses the command line, lets ReadFile and then
 * ReadEnvironment hand their values to the same options, and parses the command line again. Each
 * value passes through its option's take, so whichever source speaks last wins. An int code runs
 * through the steps, and the first one that is not cli::kRun skips the rest.
 */
#include "hq/config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace hq {

namespace {

constexpr const char* kBlanks = " \t";

std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  // A blank string must leave here, since substr would throw when given npos as its start.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Only a word is named back: a line that is no setting may be a password pasted there.
bool Word(const std::string& s) {
  return !s.empty() && s.size() <= 32 &&
         s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
             std::string::npos;
}

std::string Names(const std::vector<cli::Option>& options) {
  std::string names;
  for (const cli::Option& o : options)
    if (!o.is_switch) names += (names.empty() ? "" : ", ") + std::string(o.name);
  return names;
}

// The value to its option; false, and one line naming where it came from, when it is refused.
bool Take(const cli::Option& o, const std::string& value, const std::string& where,
          const char* program, std::FILE* err) {
  if (o.take(value.c_str())) return true;
  std::fprintf(err, "%s: %s: %s takes %s, not '%s'\n", program, where.c_str(), o.name, o.accepted,
               value.c_str());
  return false;
}

int ReadFile(const std::string& path, bool named, const std::vector<cli::Option>& options,
             const char* program, std::FILE* err) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    // Only absence is forgiven, and only for the default file: one that exists but cannot be
    // opened is an error, as is a missing file named with --config.
    if (errno == ENOENT && !named) return cli::kRun;
    std::fprintf(err, "%s: %s: %s\n", program, path.c_str(), std::strerror(errno));
    return cli::kUsageError;
  }
  int code = cli::kRun;
  char* buffer = nullptr;
  std::size_t size = 0;
  ssize_t n;
  // The code is tested before getline, so nothing is read after the first bad line. getline reuses
  // and grows one buffer across the lines.
  for (int number = 1; code == cli::kRun && (n = getline(&buffer, &size, f)) >= 0; ++number) {
    std::string line(buffer, static_cast<std::size_t>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number);
    // The split is at the first '=', so "a = b=c" gives the key "a" and the value "b=c". Without
    // an '=', the key is the whole line, and the test for npos below refuses it before eq + 1 is
    // used.
    const std::size_t eq = line.find('=');
    const std::string key = Trim(line.substr(0, eq));
    const cli::Option* option = nullptr;
    for (const cli::Option& o : options)
      if (!o.is_switch && key == o.name) option = &o;
    if (eq == std::string::npos || !Word(key)) {
      std::fprintf(err, "%s: %s: not a KEY=VALUE line\n", program, where.c_str());
      code = cli::kUsageError;
    } else if (!option) {
      std::fprintf(err, "%s: %s: unknown key '%s' (%s)\n", program, where.c_str(), key.c_str(),
                   Names(options).c_str());
      code = cli::kUsageError;
    } else if (!Take(*option, Trim(line.substr(eq + 1)), where, program, err)) {
      code = cli::kUsageError;
    }
  }
  // getline returns -1 both at the end of the file and on a read error; ferror tells them apart.
  if (code == cli::kRun && std::ferror(f)) {
    std::fprintf(err, "%s: %s: %s\n", program, path.c_str(), std::strerror(errno));
    code = cli::kUsageError;
  }
  std::free(buffer);
  std::fclose(f);
  return code;
}

int ReadEnvironment(const std::vector<cli::Option>& options, const char* program, std::FILE* err) {
  for (const cli::Option& o : options) {
    if (o.is_switch) continue;
    std::string name = "TVX_HQ_";
    for (const char* c = o.name; *c; ++c)
      name += *c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    // An option named "max-size" is looked up as TVX_HQ_MAX_SIZE. An unset variable is skipped,
    // but one set to nothing still goes to take.
    const char* value = std::getenv(name.c_str());
    if (value && !Take(o, value, name, program, err)) return cli::kUsageError;
  }
  return cli::kRun;
}

}  // namespace

int Gather(int argc, char** argv, const char* program, const char* help,
           const std::vector<cli::Option>& options, const char* default_file, std::FILE* out,
           std::FILE* err) {
  std::string file = default_file;
  bool named = false;
  // The added option writes to this call's locals by reference, so this list must not outlive the
  // call. The file and the environment are given the list without it.
  std::vector<cli::Option> all = options;
  all.push_back({"config",
                 [&](const char* v) {
                   file = v;
                   named = true;
                   return !file.empty();
                 },
                 "a file"});
  // The command line first, for --help, --config and its own mistakes; then the file and
  // the environment under it, and the command line again over them.
  int code = cli::Parse(argc, argv, program, help, all, out, err);
  if (code == cli::kRun) code = ReadFile(file, named, options, program, err);
  if (code == cli::kRun) code = ReadEnvironment(options, program, err);
  if (code == cli::kRun) code = cli::Parse(argc, argv, program, help, all, out, err);
  return code;
}

}  // namespace hq
