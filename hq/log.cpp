/*
 * Writes one key=value line per event to stderr, rate-limited separately for each event name. The
 * line is built before the mutex is taken; the lock then covers the token buckets and the write.
 */
#include "hq/log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

namespace hq {

namespace {

struct Bucket {
  double tokens = kLogBurst;
  std::chrono::steady_clock::time_point last;
  std::int64_t dropped = 0;
};

std::mutex log_mutex;
std::map<std::string, Bucket> buckets;

}  // namespace

std::string LogValue(const std::string& value) {
  // An empty value is quoted, so it shows as "". Bytes from 0x80 up pass unchanged, which keeps
  // UTF-8 intact.
  bool bare = !value.empty();
  for (unsigned char c : value)
    if (c <= ' ' || c == '"' || c == '\\' || c == '=' || c == 0x7F) bare = false;
  if (bare) return value;
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < ' ' || c == 0x7F) {
      char buf[8];
      // A newline becomes \x0a, so a value cannot split the log line.
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void Log(const char* event, std::initializer_list<Field> fields) {
  std::string line = "tvx-hq: event=";
  line += event;
  for (const Field& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    line += LogValue(f.value);
  }
  std::lock_guard<std::mutex> lock(log_mutex);
  const auto now = std::chrono::steady_clock::now();
  Bucket& b = buckets[event];
  // A zero time marks a new bucket, already full. Later calls refill one token per second: 0.5
  // left after 2 s gives 2.5, capped at kLogBurst.
  if (b.last.time_since_epoch().count() != 0) {
    const double seconds = std::chrono::duration<double>(now - b.last).count();
    b.tokens = std::min<double>(kLogBurst, b.tokens + seconds);
  }
  b.last = now;
  if (b.tokens < 1) {
    ++b.dropped;
    return;
  }
  b.tokens -= 1;
  // The next line of this event to get through reports how many were suppressed.
  if (b.dropped) {
    line += " dropped=" + std::to_string(b.dropped);
    b.dropped = 0;
  }
  line += '\n';
  // One write, so that lines of several threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace hq
