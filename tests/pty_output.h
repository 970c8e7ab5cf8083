// What the master side of a pseudo-terminal reads, taken in by a thread of its own as a
// terminal would take it, so the program on the other side never blocks on its writes.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace tvxtest {

class PtyOutput {
 public:
  ~PtyOutput() { Stop(); }

  void Start(int master) {
    drain_ = std::thread([this, master] {
      char buf[65536];
      while (!stop_) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        out_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  // Before the master is closed.
  void Stop() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
  }
  // Everything the program has written, once it writes no more: the reading thread
  // stops first, so no chunk it has read can still be on its way into the text.
  std::string Rest(int master) {
    Stop();
    char buf[65536];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      out_.append(buf, static_cast<std::size_t>(n));
    }
    return Text();
  }
  // All read so far.
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }

 private:
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string out_;
};

}  // namespace tvxtest
