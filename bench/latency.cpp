// Key latency: the real program on a pseudo-terminal, the time from a key written to the
// first byte the program sends back. Letters typed into the coder form's first field (each
// one taken back with Backspace), and a lone Escape in each of the coder form's tick boxes,
// where the program reads its keys at once. A few runs, one after the other.
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "pty_child.h"

namespace {

class Job {
 public:
  bool Start(const char* binary, const std::string& dir) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return false;
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("COLORTERM", "truecolor", 1);
      setenv("TERM", "xterm-256color", 1);
      execl(binary, binary, static_cast<char*>(nullptr));
      _exit(127);
    }
    started = bench::NowNs();
    return true;
  }

  // Reads what comes until the moment until; false once the program has gone.
  bool Drain(std::int64_t until) {
    for (;;) {
      std::int64_t now = bench::NowNs();
      if (now >= until) return true;
      if (!ReadFor(until - now)) return false;
    }
  }

  // Reads until the cursor is shown and nothing has come for quiet ns (at most limit ns in
  // all): the page waits for its keys.
  bool WaitQuiet(std::int64_t quiet, std::int64_t limit) {
    std::int64_t end = bench::NowNs() + limit;
    std::int64_t last = bench::NowNs();
    while (bench::NowNs() < end) {
      std::int64_t wait = std::min(last + quiet, end) - bench::NowNs();
      if (wait <= 0 && cursor_shown_) return true;
      if (wait <= 0) {
        last = bench::NowNs();
        continue;
      }
      std::size_t before = bytes_;
      if (!ReadFor(wait)) return false;
      if (bytes_ != before) last = bench::NowNs();
    }
    return false;
  }

  void Type(const std::string& s) {
    if (write(master, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
      std::perror("write to the pty");
  }

  // Writes s at a moment spread over a frame of the display, so the keys do not all fall
  // at the same place in it, and returns the ns until the first byte comes back; -1 if
  // none comes within a second.
  std::int64_t Answer(const std::string& s) {
    seed_ = seed_ * 6364136223846793005u + 1442695040888963407u;
    std::int64_t spread = static_cast<std::int64_t>((seed_ >> 33) % 15'000'000);
    std::int64_t t0 = bench::NowNs() + spread;
    if (!Drain(t0)) return -1;
    // From the write itself: the drain's wait may overrun t0.
    const std::int64_t sent = bench::NowNs();
    Type(s);
    std::size_t before = bytes_;
    while (bytes_ == before) {
      std::int64_t left = t0 + 1'000'000'000 - bench::NowNs();
      if (left <= 0 || !ReadFor(left)) return -1;
    }
    return first_read_ - sent;
  }

  int Stop() {
    if (pid > 0) kill(pid, SIGTERM);
    // A program that outlives its SIGTERM by 5 s is killed: the bench never hangs on it.
    const std::int64_t end = bench::NowNs() + 5'000'000'000;
    bool ended = false;  // its end of the pty came
    while (!ended && bench::NowNs() < end) ended = !ReadFor(end - bench::NowNs());
    if (!ended && pid > 0) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return status;
  }

  pid_t pid = -1;
  int master = -1;
  std::int64_t started = 0;

 private:
  // One poll of at most ns and what it brings; false at the end of the output.
  bool ReadFor(std::int64_t ns) {
    pollfd p{master, POLLIN, 0};
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    int r = ppoll(&p, 1, &ts, nullptr);
    if (r <= 0) return r == 0 || errno == EINTR;
    std::int64_t at = bench::NowNs();
    char buf[65536];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    first_read_ = at;
    bytes_ += static_cast<std::size_t>(n);
    // The last word on the cursor in this read, if any (a sequence cut by a read is rare
    // and only delays the next look).
    std::string got(buf, static_cast<std::size_t>(n));
    std::size_t on = got.rfind("\x1b[?25h"), off = got.rfind("\x1b[?25l");
    if (on != std::string::npos || off != std::string::npos)
      cursor_shown_ = on != std::string::npos && (off == std::string::npos || on > off);
    return true;
  }

  std::size_t bytes_ = 0;
  std::int64_t first_read_ = 0;
  std::uint64_t seed_ = 1;
  bool cursor_shown_ = false;
};

double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

std::string Spread(std::vector<std::int64_t> v) {
  if (v.empty()) return "no samples";
  std::sort(v.begin(), v.end());
  auto at = [&v](double q) {
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
  };
  return "median " + bench::Fmt("%.2f ms", Ms(at(0.5))) + ", p90 " +
         bench::Fmt("%.2f ms", Ms(at(0.9))) + ", max " + bench::Fmt("%.2f ms", Ms(v.back())) +
         " (" + std::to_string(v.size()) + " keys)";
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tvx-bench-latency-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::vector<std::int64_t> letters, escapes;
  bool ok = true;
  constexpr std::int64_t kMs = 1'000'000;
  for (int run = 0; run < 2 && ok; ++run) {
    Job job;
    if (!job.Start(TVX_APP_BINARY, tmpl)) {
      std::perror("forkpty");
      rmdir(tmpl);
      return 1;
    }
    // Down and Enter during the start-up fade: the menu takes them, the coder form opens.
    ok = job.Drain(job.started + 500 * kMs);
    job.Type("\x1b[B\r");
    ok = ok && job.WaitQuiet(500 * kMs, 20'000 * kMs);
    for (int k = 0; ok && k < 30; ++k) {
      std::int64_t t = job.Answer(k % 2 == 0 ? "b" : "\x7f");
      if (t < 0)
        ok = false;
      else
        letters.push_back(t);
      ok = ok && job.WaitQuiet(40 * kMs, 1'000 * kMs);
    }
    // The rest of the first page (pasted: more keys than the type-ahead buffer holds), no
    // sysop, two years of programming.
    std::string page1 = "bob\r";
    for (int k = 1; k < 15; ++k) page1 += "x\r";
    job.Type("\x1b[200~" + page1 + "\x1b[201~");
    ok = ok && job.WaitQuiet(500 * kMs, 20'000 * kMs);
    job.Type("n");
    ok = ok && job.WaitQuiet(500 * kMs, 20'000 * kMs);
    job.Type("2\r");
    ok = ok && job.WaitQuiet(100 * kMs, 1'000 * kMs);
    for (int box = 0; ok && box < 4; ++box) {
      std::int64_t t = job.Answer("\x1b");
      if (t < 0)
        ok = false;
      else
        escapes.push_back(t);
      ok = ok && job.WaitQuiet(100 * kMs, 1'000 * kMs);
    }
    job.Stop();
  }
  rmdir(tmpl);
  bench::Row("letter typed in a field to the first byte of its echo", Spread(letters),
             "median <= 0.5 ms, p90 <= 2 ms");
  bench::Row("lone Escape in a coder tick box to the first byte out", Spread(escapes), "<= 27 ms");
  if (!ok) std::fprintf(stderr, "bench_latency: the program did not answer as expected\n");
  return ok ? 0 : 1;
}
