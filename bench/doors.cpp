// How many callers a host takes: 100 door runs at once, each on a pseudo-terminal of its
// own as a board gives one (no TERM, no size), DOOR32.SYS with comm type 0, all idling at
// the menu with the title moving. Per caller: the time from the start to the first
// picture (the menu's text on the wire), CPU while idling, resident memory (RSS, and
// PSS, which shares the pages the runs have in common among them).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_child.h"

namespace {

constexpr int kCallers = 100;

struct Caller {
  pid_t pid = -1;
  int master = -1;
  std::int64_t started = 0, first_picture = -1;
  std::string tail;  // the last bytes read, for a text cut by a read
};

long StatusKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" +
                   (std::strcmp(field, "Pss:") == 0 ? "smaps_rollup" : "status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

std::int64_t CpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  in >> ns;
  return ns;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tvx-bench-doors-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl, drop = dir + "/door32.sys";
  std::ofstream(drop)
      << "0\r\n0\r\n38400\r\nBoard\r\n1\r\nAnn Lee\r\nBob\r\n20\r\n60\r\n1\r\n1\r\n";
  // The menu's text, in code page 437 as a door sends it.
  const std::string menu = "CHooSe_aN_oPT\xADoN";

  std::vector<Caller> callers(kCallers);
  for (Caller& c : callers) {
    winsize none{};
    c.started = bench::NowNs();
    c.pid = forkpty(&c.master, nullptr, nullptr, &none);
    if (c.pid < 0) {
      std::perror("forkpty");
      return 1;
    }
    if (c.pid == 0) {
      unsetenv("TERM");
      unsetenv("COLORTERM");
      std::string door = "--door=" + drop;
      execl(TVX_APP_BINARY, TVX_APP_BINARY, door.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    fcntl(c.master, F_SETFL, O_NONBLOCK);
  }

  // Every caller's output read as it comes, by one poll over all of them, as a board does.
  auto pump = [&](std::int64_t until) {
    std::vector<pollfd> fds;
    for (const Caller& c : callers) fds.push_back({c.master, POLLIN, 0});
    for (std::int64_t now; (now = bench::NowNs()) < until;) {
      int ms = static_cast<int>((until - now) / 1'000'000) + 1;
      if (poll(fds.data(), fds.size(), ms) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        char buf[65536];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) continue;
        Caller& c = callers[i];
        if (c.first_picture < 0) {
          c.tail.append(buf, static_cast<std::size_t>(n));
          if (c.tail.find(menu) != std::string::npos)
            c.first_picture = bench::NowNs();
          else if (c.tail.size() > menu.size())
            c.tail.erase(0, c.tail.size() - menu.size());
        }
      }
    }
  };
  const std::int64_t all_started = bench::NowNs();
  // The start-up fades take 1.83 s; all are at the menu well before this.
  pump(all_started + 8'000'000'000);
  std::vector<std::int64_t> cpu0;
  for (const Caller& c : callers) cpu0.push_back(CpuNs(c.pid));
  const std::int64_t from = bench::NowNs();
  pump(from + 10'000'000'000);
  const std::int64_t to = bench::NowNs();

  std::vector<double> first, cpu, rss, pss;
  int missing = 0;
  for (std::size_t i = 0; i < callers.size(); ++i) {
    const Caller& c = callers[i];
    if (c.first_picture < 0)
      ++missing;
    else
      first.push_back(static_cast<double>(c.first_picture - c.started) / 1e6);
    cpu.push_back(100.0 * static_cast<double>(CpuNs(c.pid) - cpu0[i]) /
                  static_cast<double>(to - from));
    rss.push_back(static_cast<double>(StatusKb(c.pid, "VmRSS:")) / 1024.0);
    pss.push_back(static_cast<double>(StatusKb(c.pid, "Pss:")) / 1024.0);
  }

  // The callers hang up: every run must end by itself.
  const std::int64_t hung_up = bench::NowNs();
  for (Caller& c : callers) close(c.master);
  int ended = 0;
  std::int64_t last_end = hung_up;
  for (Caller& c : callers) {
    int status = 0;
    for (std::int64_t give_up = hung_up + 10'000'000'000; bench::NowNs() < give_up;) {
      if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
        ++ended;
        last_end = std::max(last_end, bench::NowNs());
        c.pid = -1;
        break;
      }
      bench::SleepUntil(bench::NowNs() + 2'000'000);
    }
    if (c.pid > 0) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, nullptr, 0);
    }
  }
  std::remove(drop.c_str());
  rmdir(dir.c_str());

  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
  };
  const std::string n = std::to_string(kCallers);
  if (first.empty()) {
    std::printf("no caller saw the menu\n");
    return 1;
  }
  bench::Row((n + " doors at once: start to the menu on the wire").c_str(),
             bench::Fmt("median %.0f ms", Percentile(first, 0.5)) +
                 bench::Fmt(", p90 %.0f ms", Percentile(first, 0.9)) +
                 bench::Fmt(", max %.0f ms", Percentile(first, 1.0)) +
                 (missing ? " (" + std::to_string(missing) + " never)" : ""),
             "-");
  bench::Row((n + " doors at once: CPU idling at the menu, per caller").c_str(),
             bench::Fmt("%.3f %% of a core", mean(cpu)) +
                 bench::Fmt(" (max %.3f %%", Percentile(cpu, 1.0)) +
                 bench::Fmt("; all together %.2f %% of a core)", mean(cpu) * kCallers),
             "-");
  bench::Row((n + " doors at once: memory per caller").c_str(),
             bench::Fmt("RSS %.1f MiB", mean(rss)) + bench::Fmt(", PSS %.1f MiB", mean(pss)) +
                 bench::Fmt(" (all together PSS %.0f MiB)", mean(pss) * kCallers),
             "-");
  bench::Row(
      (n + " doors at once: all ended after the callers hung up").c_str(),
      std::to_string(ended) + " of " + n +
          bench::Fmt(", the last after %.0f ms", static_cast<double>(last_end - hung_up) / 1e6),
      "-");
  return missing == 0 && ended == kCallers ? 0 : 1;
}
