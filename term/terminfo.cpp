#include "term/terminfo.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace term {

namespace {

constexpr int kLegacyMagic = 0432;     // numbers are 16-bit
constexpr int kExtendedMagic = 01036;  // numbers are 32-bit
constexpr int kMaxColoursIndex = 13;   // max_colors among the standard numbers
// No compiled entry comes near this; anything longer is not one.
constexpr std::size_t kMaxEntryBytes = 65536;

int Short(const std::string& b, std::size_t at) {
  auto v = static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
  return static_cast<std::int16_t>(v);
}

long Long(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
  return static_cast<std::int32_t>(v);
}

bool ReadSmallFile(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out.clear();
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() <= kMaxEntryBytes)
    out.append(buf, n);
  std::fclose(f);
  return out.size() <= kMaxEntryBytes;
}

}  // namespace

int TerminfoColours(const std::string& entry) {
  if (entry.size() < 12) return -1;
  int magic = Short(entry, 0);
  std::size_t width = magic == kLegacyMagic ? 2 : magic == kExtendedMagic ? 4 : 0;
  if (width == 0) return -1;
  int names = Short(entry, 2), bools = Short(entry, 4), numbers = Short(entry, 6);
  if (names < 0 || bools < 0 || numbers <= kMaxColoursIndex) return -1;
  // The numbers start on an even offset after the names and the booleans.
  std::size_t at = 12 + static_cast<std::size_t>(names) + static_cast<std::size_t>(bools);
  at += at % 2;
  at += kMaxColoursIndex * width;
  if (at + width > entry.size()) return -1;
  long v = width == 2 ? Short(entry, at) : Long(entry, at);
  // -1 absent, -2 cancelled.
  return v < 0 ? -1 : static_cast<int>(v);
}

std::vector<std::string> TerminfoDirs(const char* terminfo, const char* home,
                                      const char* terminfo_dirs) {
  std::vector<std::string> dirs;
  if (terminfo != nullptr && *terminfo != '\0') dirs.emplace_back(terminfo);
  if (home != nullptr && *home != '\0') dirs.push_back(std::string(home) + "/.terminfo");
  if (terminfo_dirs != nullptr) {
    std::string list = terminfo_dirs;
    std::size_t start = 0;
    for (;;) {
      std::size_t end = list.find(':', start);
      std::string d = list.substr(start, end == std::string::npos ? end : end - start);
      // An empty element stands for the system's directories, which follow anyway.
      if (!d.empty()) dirs.push_back(d);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
    dirs.emplace_back(d);
  return dirs;
}

std::string FindTerminfo(const std::vector<std::string>& dirs, const std::string& name) {
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return "";
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& d : dirs) {
    // Entries sit under their first letter, or under its hex code where the file
    // system cannot tell upper case from lower.
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      std::string path = d + "/" + sub + "/" + name;
      if (::access(path.c_str(), R_OK) == 0) return path;
    }
  }
  return "";
}

int TerminfoColoursOf(const std::vector<std::string>& dirs, const std::string& name) {
  std::string path = FindTerminfo(dirs, name);
  std::string entry;
  if (path.empty() || !ReadSmallFile(path, entry)) return -1;
  return TerminfoColours(entry);
}

}  // namespace term
