// A virtual X server of its own, so the window can be tested and measured on a machine
// without a desktop.
#pragma once
#include <sys/types.h>

#include <string>

namespace window {

class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  // Whether an Xvfb program is on the PATH.
  static bool Installed();
  // Starts one with a w x h screen on a display number nobody uses and points DISPLAY
  // (and SDL) at it.
  bool Start(int w, int h, std::string& error);
  pid_t pid() const { return pid_; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace window
