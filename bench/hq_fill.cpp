// Fills a tvx-hq store with N distinct coder applications, as the intake would keep them,
// for the review pages' benchmark. Usage: bench_hq_fill DB N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hq/db.h"
#include "hq/form.h"
#include "hq/service.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_hq_fill DB N\n");
    return 2;
  }
  std::unique_ptr<hq::Db> db = hq::Db::Open(argv[1]);
  const long n = std::atol(argv[2]);
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    // No vowels: the field editor never stores one as a plain letter.
    std::string bytes =
        "z" + std::to_string(i) + "\r\n\r\nR" + std::to_string(i % 977) + " Lzz\r\n";
    for (int line = 4; line <= 15; ++line) bytes += "\r\n";
    bytes += "n\r\n\r\n\r\n\r\n\r\n\r\n5\r\nY\r\nY\r\nY\r\n\r\ny\r\n";
    hq::Refusal why;
    std::optional<hq::Application> app = hq::Parse("-cod.tvx", bytes, why);
    if (!app) {
      std::fprintf(stderr, "bench_hq_fill: %s\n", why.message.c_str());
      return 1;
    }
    hq::Store(*db, *app, bytes, "10.9." + std::to_string(i % 256) + ".1", 1767000000 + i);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("stored %ld applications in %.1f s (%.0f a second, one transaction each)\n", n, s,
              static_cast<double>(n) / s);
  return 0;
}
