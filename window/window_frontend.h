// The front end that shows the machine in a window, dot for dot as the VGA drew it,
// and feeds it the window's keys.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/font.h"
#include "console/render.h"
#include "console/serve.h"
#include "window/driver.h"
#include "window/keys.h"
#include "window/layout.h"

namespace window {

// The window's pixels as they went to the screen, read back for tests.
struct Shot {
  int width = 0, height = 0;
  Rect picture;                       // where the 720x400 picture lies in it
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row after row
  std::uint32_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF;
  }
};

// CPU of the whole process so far, as a FrameRecord counts it.
std::int64_t ProcessCpuNs();

// One presented frame, for the benchmark.
struct FrameRecord {
  std::int64_t frame = 0;
  // CPU of the whole process (a GL driver may draw on threads of its own) for the
  // picture, the upload, the copy and the present.
  std::int64_t cpu_ns = 0;
  int lines = 0;                 // scan lines of the picture drawn anew
  std::int64_t shown_ns = 0;     // on the front end's clock, when it had gone out
  std::uint64_t generation = 0;  // the machine's, as shown
};

// The bell's samples: 16-bit mono at this rate.
constexpr int kBellSampleRate = 22050;

class WindowFrontEnd : public console::ServedFrontEnd {
 public:
  WindowFrontEnd(Driver& driver, const console::Font& font);
  ~WindowFrontEnd() override;

  // Opens the window, enlarged by factor (0: the largest that fits the desktop).
  bool Open(std::string& error, int factor = 0);

  std::int64_t Now() override { return driver_.Now(); }
  void Bell() override;
  void Report(const std::string& text) override;

  // After the run: its last picture stays until a key or the close button; then the
  // window goes.
  void HoldLastPicture();

  // When set, every presented frame is read back and handed over, with the machine as
  // it was shown and the number of the frame.
  std::function<void(const vga::Machine&, std::int64_t frame, const Shot&)> on_present;
  // When set, called at every frame start with the machine as it then is (which makes
  // the front end wake at every frame start, presenting or not).
  std::function<void(const vga::Machine&, std::int64_t frame)> on_frame;
  // When set, every presented frame is recorded here.
  std::vector<FrameRecord>* records = nullptr;

  SDL_Window* sdl_window() const { return window_; }
  // The window has been closed by its user.
  bool closed() const { return closed_; }
  // What draws the picture: "software" (this front end into the window's own pixels)
  // or the name of the SDL renderer.
  std::string drawn_with() const;
  // The bell's audio device, 0 until the first bell or where none opens.
  SDL_AudioDeviceID audio_device() const { return audio_; }

 private:
  void TakeInput(bool poll) override;
  void Sleep(std::int64_t wake) override;
  void Present(std::int64_t frame) override;
  void AfterFrame(std::int64_t frame) override;
  bool EveryFrame() const override { return static_cast<bool>(on_frame); }
  void Starved(bool waiting) override;
  bool Gone() const override { return closed_; }
  void TakeEvents();
  void Handle(const SDL_Event& e);
  void Close();
  bool ShowOnRenderer(const console::Lines& band);
  bool ShowOnSurface(const console::Lines& band);
  void Paste(char* text);
  void Destroy();

  Driver& driver_;
  const console::Font& font_;
  SDL_Window* window_ = nullptr;
  // A GL renderer where a GPU draws it; otherwise the picture goes straight into the
  // window's pixels (renderer_ null).
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Surface* surface_ = nullptr;  // the window's pixels as last drawn into
  bool sdl_up_ = false;
  bool closed_ = false;
  KeyMapper mapper_;
  std::vector<Typed> typed_;
  std::vector<std::uint32_t> picture_;  // for the renderer, as 0xRRGGBB
  console::Drawn drawn_{};
  Shot shot_;

  SDL_AudioDeviceID audio_ = 0;
  bool audio_tried_ = false;
  bool audio_up_ = false;
  std::vector<std::int16_t> beep_;

  std::int64_t events_taken_ = INT64_MIN / 2;  // when SDL's events were last taken
  bool slept_ = false;                         // since the events were last taken
};

// What the command line can say about the window.
struct WindowOptions {
  int scale = 0;                // whole enlargement factor; 0: the largest that fits
  const char* font = nullptr;   // PSF font file; nullptr: console::kDefaultFontPath
  bool reduced_motion = false;  // --reduced-motion
};

// Runs program in a window and returns its exit code; without a display it says so on
// stderr and returns 1.
int RunInWindow(void (*program)(), const WindowOptions& options = {});
// Runs program in fe's open window, keeps its last picture until a key or the close
// button, and returns the run's exit code.
int RunInWindow(WindowFrontEnd& fe, const std::function<void()>& program);

}  // namespace window
