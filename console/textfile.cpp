#include "console/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/crt_internal.h"

namespace {

int g_ioresult = 0;
// The file being written; the service holds one at a time.
const Text* g_open = nullptr;
console::TextFileFaults g_faults;
void (*g_closed_hook)(const std::string& name) = nullptr;
long g_disk_left = -1;
std::string g_folder;  // "" or ending in "/"
bool g_spool = false;
bool g_log = false;
console::CallerRecord g_log_caller;

// The temporary file's path for the signal handler: written only while no signal can come
// or while g_temp_live is 0, so a handler never sees it half-built.
char g_temp[4096];
volatile std::sig_atomic_t g_temp_live = 0;

// While a file is open a file-size limit makes the write fail with EFBIG, reported like a
// full disk, instead of killing the program with SIGXFSZ.
struct sigaction g_xfsz_before;
bool g_xfsz_held = false;

void HoldFileSizeSignal(bool hold) {
  if (hold == g_xfsz_held) return;
  if (hold) {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &g_xfsz_before);
  } else {
    sigaction(SIGXFSZ, &g_xfsz_before, nullptr);
  }
  g_xfsz_held = hold;
}

// The platform's error number for a system error; `otherwise` for errors it has no name for.
int DosError(int e, int otherwise) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case EBUSY:
      return 5;
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EFBIG:
      return 101;
    default:
      return otherwise;
  }
}

// Signals from outside, held back while the temporary file comes into being; the ones a
// fault raises cannot wait.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t s;
    sigfillset(&s);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&s, sig);
    sigprocmask(SIG_BLOCK, &s, &old_);
  }
  ~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t old_;
};

ssize_t WriteSome(int fd, const char* p, std::size_t n) {
  if (g_disk_left >= 0) {
    if (g_disk_left == 0) {
      errno = ENOSPC;
      return -1;
    }
    if (static_cast<long>(n) > g_disk_left) n = static_cast<std::size_t>(g_disk_left);
    ssize_t w = write(fd, p, n);
    if (w > 0) g_disk_left -= static_cast<long>(w);
    return w;
  }
  return write(fd, p, n);
}

// 0, or the errno of the write that failed; a write that takes nothing is a full disk.
int WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = WriteSome(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return ENOSPC;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// Give up the file: the temporary one goes, whatever stands under the name stays.
void Discard(Text& f) {
  if (f.fd >= 0) close(f.fd);
  if (!f.temp.empty()) unlink(f.temp.c_str());
  g_temp_live = 0;
  f.fd = -1;
  f.temp.clear();
  if (g_open == &f) g_open = nullptr;
  HoldFileSizeSignal(false);
}

void Fail(Text& f, int error) {
  Discard(f);
  g_ioresult = error;
}

// An existing name is replaced only if it is a regular file its user may write. A file
// without any write permission counts as read-only for everybody, root included.
int Refusal(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : DosError(errno, 5);
  if (!S_ISREG(st.st_mode)) return 5;
  if ((st.st_mode & 0222) == 0) return 5;
  if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return 5;
  return 0;
}

// Puts the temporary file of f in place under the first free name of the spool, which
// becomes f.name; 0 or the error number.
int Claim(Text& f) {
  for (int k = 1; k <= console::kLastCounter; ++k) {
    std::string name = k == 1 ? f.name : console::CountedName(f.name, k);
    std::string path = g_folder + name;
    // Never over a name that is there, whatever it is; the file is complete before it has
    // a name anyone looks for.
    int r = -1;
    errno = ENOSYS;
#ifdef RENAME_NOREPLACE
    r = renameat2(AT_FDCWD, f.temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
#endif
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system (or a C library) without it: a hard link is taken just as atomically.
      r = link(f.temp.c_str(), path.c_str());
      if (r == 0) unlink(f.temp.c_str());
    }
    if (r == 0) {
      f.name = name;
      return 0;
    }
    if (errno != EEXIST) return DosError(errno, 5);
  }
  return 5;
}

void LogLine(const std::string& name) {
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm tm;
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  const console::CallerRecord& c = g_log_caller;
  std::string line = std::string(when) + "\t" + console::LogField(c.node) + "\t" +
                     console::LogField(c.alias) + "\t" + console::LogField(name, true) + "\t" +
                     console::LogField(c.via) + "\t" + console::LogField(c.peer) + "\n";
  // One write of the whole line, appended: lines of runs at the same time never mix. A
  // link planted under the name is not followed.
  int fd = open((g_folder + "applications.log").c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

void WriteLine(Text& f, const char* p, std::size_t n) {
  if (f.fd < 0) {
    g_ioresult = 103;  // file not open
    return;
  }
  std::string line(p, n);
  line += "\r\n";
  int e = 0;
  if (g_faults.fail_line != 0 && f.lines + 1 == g_faults.fail_line)
    e = g_faults.line_errno != 0 ? g_faults.line_errno : EIO;
  else
    e = WriteAll(f.fd, line.data(), line.size());
  if (e != 0) return Fail(f, DosError(e, 101));
  ++f.lines;
  g_ioresult = 0;
}

}  // namespace

namespace console {

std::string HostFileName(const Str255& name) {
  std::string out;
  for (int k = 1; k <= name.len; ++k) {
    std::uint8_t b = name[k];
    if (b == ':' || b == '\\' || b == '/')
      out += '_';
    else
      out += cp437::ToUtf8(b);
  }
  return out;
}

void TextFileAbandon() {
  if (g_temp_live) unlink(g_temp);
}

void SetFileClosedHook(void (*hook)(const std::string& name)) { g_closed_hook = hook; }

void SetFileFolder(const std::string& folder, bool spool) {
  g_folder = folder;
  if (!g_folder.empty() && g_folder.back() != '/') g_folder += '/';
  g_spool = spool;
}

std::string CountedName(const std::string& name, int k) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) dot = name.size();
  return name.substr(0, dot) + "." + std::to_string(k) + name.substr(dot);
}

std::string FolderProblem(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return std::string("not writable: ") + std::strerror(errno);
  return "";
}

void SetApplicationsLog(bool on, const CallerRecord& caller) {
  g_log = on;
  g_log_caller = caller;
}

std::string LogField(const std::string& value, bool keep_utf8) {
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 0x20 && c < 0x7F && c != '\\') || (keep_utf8 && c >= 0x80)) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void InjectTextFileFaults(const TextFileFaults& faults) {
  g_faults = faults;
  g_disk_left = faults.disk_space;
}

}  // namespace console

void Assign(Text& f, const Str255& name) {
  f.name = console::HostFileName(name);
  g_ioresult = 0;
}

void Rewrite(Text& f) {
  if (g_open == &f) Discard(f);
  if (g_open != nullptr) {
    g_ioresult = 4;
    return;
  }
  f.lines = 0;
  // In a spool the name is only claimed at Close, and one taken is passed over.
  if (int refused = g_spool ? 0 : Refusal(g_folder + f.name)) {
    g_ioresult = refused;
    return;
  }
  std::string pattern = g_folder + "." + f.name + ".XXXXXX";
  if (pattern.size() >= sizeof g_temp) {
    g_ioresult = 3;
    return;
  }
  int e = 0;
  {
    HoldSignals hold;
    std::memcpy(g_temp, pattern.c_str(), pattern.size() + 1);
    if (g_faults.create_errno != 0) {
      e = g_faults.create_errno;
    } else {
      f.fd = mkostemp(g_temp, O_CLOEXEC);
      if (f.fd < 0) {
        e = errno;
      } else {
        f.temp = g_temp;
        g_temp_live = 1;
      }
    }
  }
  if (e != 0) return Fail(f, DosError(e, 5));
  g_open = &f;
  HoldFileSizeSignal(true);
  if (fchmod(f.fd, 0600) != 0) return Fail(f, DosError(errno, 5));
  g_ioresult = 0;
}

void Writeln(Text& f, const Str255& s) { WriteLine(f, reinterpret_cast<const char*>(s.ch), s.len); }

void Writeln(Text& f, std::uint8_t c) {
  char b = static_cast<char>(c);
  WriteLine(f, &b, 1);
}

void Close(Text& f) {
  if (f.fd < 0) {
    g_ioresult = 103;
    return;
  }
  int e = g_faults.close_errno;
  if (e == 0 && fsync(f.fd) != 0) e = errno;
  if (e != 0) return Fail(f, DosError(e, 101));
  int fd = f.fd;
  f.fd = -1;
  if (close(fd) != 0) return Fail(f, DosError(errno, 101));
  if (g_spool) {
    e = Claim(f);
    if (e != 0) return Fail(f, e);
  } else if (rename(f.temp.c_str(), (g_folder + f.name).c_str()) != 0) {
    return Fail(f, DosError(errno, 5));
  }
  g_temp_live = 0;
  f.temp.clear();
  g_open = nullptr;
  HoldFileSizeSignal(false);
  // The rename itself reaches the disk with the directory.
  int dir = open(g_folder.empty() ? "." : g_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  g_ioresult = 0;
  console::AnswersDone();
  if (g_spool && g_log) LogLine(f.name);
  if (g_closed_hook != nullptr) g_closed_hook(f.name);
}

int IOResult() {
  int r = g_ioresult;
  g_ioresult = 0;
  return r;
}
