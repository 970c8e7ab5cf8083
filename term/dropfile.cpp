#include "term/dropfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "term/callers.h"

namespace term {

namespace {

// No board writes a drop file this long; anything larger is not one.
constexpr std::size_t kMaxBytes = 64 * 1024;

// Changes ASCII letters alone, whatever the locale; other bytes stay as they are.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A string of nothing but blanks comes back empty, since b then reaches e.
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Signs and blanks are refused, so "-1" is no number here. The default of nine digits keeps a
// value at or below 999999999, which fits a 32-bit long or int.
bool Digits(const std::string& s, std::size_t most = 9) {
  if (s.empty() || s.size() > most) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

class Reader {
 public:
  // name: the file's own name, as the complaints call its form.
  Reader(const std::string& path, const std::string& name, std::string& error)
      : path_(path), name_(name), error_(error) {}

  bool Load() {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Fail(std::string("cannot read: ") + std::strerror(errno));
    struct stat st;
    // Not a FIFO or a device, which could keep the door waiting before it starts.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Fail("cannot read: it is not a regular file");
    }
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        ::close(fd);
        return Fail(std::string("cannot read: ") + std::strerror(e));
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > kMaxBytes) {
        ::close(fd);
        return Fail("too large for a drop file");
      }
    }
    ::close(fd);
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
      at = end + 1;
    }
    return true;
  }

  std::size_t count() const { return lines_.size(); }

  // Line n (1-based), trimmed; false with the complaint when it is missing.
  bool Line(std::size_t n, std::string& value, std::size_t want) {
    if (n > lines_.size())
      return Fail(n, "missing: the file has " + std::to_string(lines_.size()) + " lines, " + name_ +
                         " has " + std::to_string(want));
    value = Trim(lines_[n - 1]);
    return true;
  }

  bool Number(std::size_t n, long& v, const char* what, std::size_t want) {
    std::string s;
    if (!Line(n, s, want)) return false;
    if (!Digits(s)) return Fail(n, std::string("not ") + what + ": '" + Shown(s) + "'");
    v = std::stol(s);
    return true;
  }

  // The board's port on line n: COMn, its colon as the form has it or not (COM0 local).
  bool Port(std::size_t n, const char* shapes, std::size_t want) {
    std::string s;
    if (!Line(n, s, want)) return false;
    const std::string p = Upper(s);
    if (p.size() < 4 || p.compare(0, 3, "COM") != 0 ||
        !Digits(p.substr(3, p.back() == ':' ? p.size() - 4 : std::string::npos), 3))
      return Fail(n, std::string("not a port (") + shapes + "): '" + Shown(s) + "'");
    return true;
  }

  bool Fail(std::size_t n, const std::string& what) {
    return Fail("line " + std::to_string(n) + ": " + what);
  }
  // Returns false in every case, so a caller can record the complaint and leave in one statement.
  bool Fail(const std::string& what) {
    error_ = path_ + ": " + what;
    return false;
  }

  // A field in a complaint: control bytes would break the one line it must stay.
  static std::string Shown(const std::string& s) {
    std::string out;
    // Bytes from 0x80 up pass unchanged. A field of 41 bytes is cut to its first 40 with "..."
    // added.
    for (unsigned char c : s) out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    return out.size() > 40 ? out.substr(0, 40) + "..." : out;
  }

 private:
  std::string path_;
  std::string name_;
  std::string& error_;
  std::vector<std::string> lines_;
};

// 11 lines: comm type, handle, baud, board, user record, real name, alias, security,
// minutes left, emulation, node.
bool Door32(Reader& r, DropFile& d) {
  constexpr std::size_t kLines = 11;
  long comm = 0, handle = 0, minutes = 0, emulation = 0, node = 0;
  if (!r.Number(1, comm, "a comm type (0, 1 or 2)", kLines)) return false;
  if (comm > 2) return r.Fail(1, "not a comm type (0, 1 or 2): '" + std::to_string(comm) + "'");
  if (!r.Number(2, handle, "a handle", kLines)) return false;
  std::string alias;
  if (!r.Line(7, alias, kLines)) return false;
  if (!r.Number(9, minutes, "minutes", kLines)) return false;
  if (!r.Number(10, emulation, "an emulation (0 to 4)", kLines)) return false;
  if (emulation > 4)
    return r.Fail(10, "not an emulation (0 to 4): '" + std::to_string(emulation) + "'");
  if (!r.Number(11, node, "a node number", kLines)) return false;
  // The comm type and the handle must agree: the connection is used as the type says.
  if (comm == 2) {
    const std::string problem =
        handle > 65535 ? "not an open socket" : SocketProblem(static_cast<int>(handle));
    if (!problem.empty())
      return r.Fail(2, "handle " + std::to_string(handle) + " is " + problem + " (comm type 2)");
  }
  if (comm == 1 && (handle > 65535 || ::isatty(static_cast<int>(handle)) == 0))
    return r.Fail(2, "handle " + std::to_string(handle) + " is not an open terminal (comm type 1)");
  d.comm = comm == 0   ? DropFile::Comm::kLocal
           : comm == 1 ? DropFile::Comm::kSerial
                       : DropFile::Comm::kTelnet;
  d.handle = static_cast<int>(handle);
  d.alias = alias;
  d.node = std::to_string(node);
  d.minutes_left = minutes;
  d.ansi = emulation != 0;
  return true;
}

// 52 lines (31 in the older form, which has no alias): 1 COMn:, 4 node, 10 full name,
// 19 minutes left, 20 GR or NG (7E: seven bits, no graphics), 36 alias.
bool DoorSys(Reader& r, DropFile& d) {
  const std::size_t lines = r.count() >= 52 ? 52 : 31;
  std::string graphics, name, alias;
  long node = 0, minutes = 0;
  if (!r.Port(1, "COM0: to COMn:", lines)) return false;
  if (!r.Number(4, node, "a node number", lines)) return false;
  if (!r.Line(10, name, lines)) return false;
  if (!r.Number(19, minutes, "minutes", lines)) return false;
  if (!r.Line(20, graphics, lines)) return false;
  std::string g = Upper(graphics);
  if (g != "GR" && g != "NG" && g != "7E" && g != "RIP")
    return r.Fail(20, "not a graphics mode (GR, NG, 7E or RIP): '" + Reader::Shown(graphics) + "'");
  if (lines == 52 && !r.Line(36, alias, lines)) return false;
  // Both forms run on the board's standard input and output.
  d.comm = DropFile::Comm::kLocal;
  d.alias = alias.empty() ? name : alias;
  d.node = std::to_string(node);
  d.minutes_left = minutes;
  d.ansi = g == "GR" || g == "RIP";
  return true;
}

// 13 lines: board, sysop first and last name, port, baud, 0, caller first and last name,
// town, graphics (0 ASCII, 1 ANSI, 2 Avatar, 3 ANSI and Avatar), security, minutes left,
// -1. The node is the character in the file's name.
bool Dorinfo(Reader& r, DropFile& d, char node) {
  constexpr std::size_t kLines = 13;
  std::string first, last;
  long graphics = 0, minutes = 0;
  if (!r.Port(4, "COM0 to COMn", kLines)) return false;
  if (!r.Line(7, first, kLines) || !r.Line(8, last, kLines)) return false;
  if (!r.Number(10, graphics, "a graphics mode (0 to 3)", kLines)) return false;
  if (graphics > 3)
    return r.Fail(10, "not a graphics mode (0 to 3): '" + std::to_string(graphics) + "'");
  if (!r.Number(12, minutes, "minutes", kLines)) return false;
  d.comm = DropFile::Comm::kLocal;
  d.alias = last.empty() ? first : first + " " + last;
  d.node = node >= '1' && node <= '9' ? std::string(1, node) : std::to_string(node - 'A' + 10);
  d.minutes_left = minutes;
  d.ansi = graphics != 0 && graphics != 2;
  return true;
}

}  // namespace

bool ReadDropFile(const std::string& path, DropFile& d, std::string& error) {
  std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string base = Upper(name);
  Reader r(path, name, error);
  enum { kDoor32, kDoorSys, kDorinfo } form;
  char node = 0;
  if (base == "DOOR32.SYS") {
    form = kDoor32;
  } else if (base == "DOOR.SYS") {
    form = kDoorSys;
  } else if (base.size() == 12 && base.compare(0, 7, "DORINFO") == 0 &&
             base.compare(8, 4, ".DEF") == 0 &&
             ((base[7] >= '1' && base[7] <= '9') || (base[7] >= 'A' && base[7] <= 'Z'))) {
    form = kDorinfo;
    node = base[7];
  } else {
    return r.Fail("not a drop file by its name (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF)");
  }
  if (!r.Load()) return false;
  DropFile got;
  bool ok = form == kDoor32    ? Door32(r, got)
            : form == kDoorSys ? DoorSys(r, got)
                               : Dorinfo(r, got, node);
  if (ok) d = got;
  return ok;
}

}  // namespace term
