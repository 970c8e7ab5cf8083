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
      while (!stop_)
        if (ReadOnce(master, 20) < 0) break;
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
    while (ReadOnce(master, 50) > 0) {
    }
    return Text();
  }
  // All read so far.
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }

 private:
  // One read after at most wait_ms of waiting: 1 when bytes came, 0 when none did, -1
  // when the pty has ended.
  int ReadOnce(int master, int wait_ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return 0;
    char buf[65536];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    out_.append(buf, static_cast<std::size_t>(n));
    return 1;
  }

  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string out_;
};

}  // namespace tvxtest
