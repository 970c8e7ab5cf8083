// The window front end under an X server of its own (Xvfb): CPU per presented frame,
// by renderer and size, per fade frame (also against whole pictures as the window showed
// them before it drew changes alone, in the same run), and over whole runs of the
// program on the real clock, idle at the menu with its peak memory in a process of its
// own.
// Usage: bench_window   (prints one table for docs/benchmarks.md)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/tvx_app.h"
#include "console/crt.h"
#include "console/headless.h"
#include "console/render.h"
#include "console/run.h"
#include "effects/effects.h"
#include "graphics/graphics.h"
#include "screens/screens.h"
#include "window/script.h"
#include "window/window_frontend.h"
#include "window/xvfb.h"

namespace {

constexpr double kFrameSeconds = 449.0 * 800.0 / 25.175e6;
// Four fades of 64 frames, one 70 ms menu turn, the credit sweeps' 48 waits of 2 ms.
constexpr double kIdealRunSeconds = 4 * 64 * kFrameSeconds + 0.070 + 48 * 0.002;

std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

void Row(const std::string& what, const std::string& measured) {
  std::printf("| %s | %s |\n", what.c_str(), measured.c_str());
  std::fflush(stdout);
}

double SelfCpuSeconds() {
  rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the X server has used so far.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t p = s.rfind(')');
  if (p == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t i = p + 2;
  while (i < s.size() && fields.size() < 15) {
    std::size_t j = s.find(' ', i);
    fields.push_back(s.substr(i, j - i));
    i = j == std::string::npos ? s.size() : j + 1;
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

SDL_Event Key(SDL_Scancode sc, SDL_Keycode sym) { return window::KeyDownEvent(sc, sym); }

// Menu, the coder item's form with its blinking cursor, back, and the exit: the same
// run the window test checks frame by frame.
void ScriptWholeRun(window::ScriptDriver& d) {
  d.At(1500, Key(SDL_SCANCODE_DOWN, SDLK_DOWN));
  d.At(2000, Key(SDL_SCANCODE_RETURN, SDLK_RETURN));
  d.At(10000, Key(SDL_SCANCODE_RETURN, SDLK_RETURN));
  d.At(13000, Key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
}

struct Opened {
  window::WindowFrontEnd fe;
  std::string renderer;
  Opened(window::Driver& d, const console::Font& f) : fe(d, f) {}
};

bool Open(Opened& o, int factor) {
  std::string err;
  if (!o.fe.Open(err, factor)) {
    std::fprintf(stderr, "bench_window: %s\n", err.c_str());
    return false;
  }
  o.renderer = o.fe.drawn_with();
  return true;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// Every presented frame of the whole run, on the virtual clock so that nothing but
// presenting is measured.
bool FrameCost(const console::Font& font, const char* render_driver, int factor,
               const window::Xvfb& x) {
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, render_driver);
  window::ScriptDriver driver(true);
  ScriptWholeRun(driver);
  Opened o(driver, font);
  if (!Open(o, factor)) return false;
  std::vector<window::FrameRecord> records;
  o.fe.records = &records;
  const double x0 = ProcessCpuSeconds(x.pid());
  const int code = console::Run(o.fe, TVX_APP);
  const double x_cpu = ProcessCpuSeconds(x.pid()) - x0;
  if (code != 0 || records.empty()) return false;
  std::vector<double> ms, whole, rows;
  double total = 0;
  for (const auto& r : records) {
    ms.push_back(static_cast<double>(r.cpu_ns) / 1e6);
    (r.lines >= 400 ? whole : rows).push_back(ms.back());
    total += ms.back();
  }
  const auto n = static_cast<double>(ms.size());
  auto part = [](const char* what, const std::vector<double>& v) {
    return v.empty() ? std::string()
                     : Fmt("; %.0f ", static_cast<double>(v.size())) + what +
                           Fmt(" median %.3f ms", Percentile(v, 0.5));
  };
  Row("CPU per presented frame, " + o.renderer + " renderer, " + std::to_string(720 * factor) +
          "x" + std::to_string(400 * factor),
      Fmt("median %.3f ms", Percentile(ms, 0.5)) + Fmt(", p95 %.3f ms", Percentile(ms, 0.95)) +
          Fmt(", mean %.3f ms", total / n) + Fmt(" over %.0f frames", n) +
          part("whole pictures", whole) + part("of changed rows only", rows) +
          Fmt("; Xvfb %.3f ms a frame", x_cpu * 1e3 / n));
  return true;
}

// Letters typed into the coder form's handle field and taken back again, on the real
// clock: from each key's arrival to the picture that shows what it did.
bool EchoLatency(const console::Font& font) {
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
  window::ScriptDriver driver(false);
  driver.At(1500, Key(SDL_SCANCODE_DOWN, SDLK_DOWN));
  driver.At(2000, Key(SDL_SCANCODE_RETURN, SDLK_RETURN));
  // The handle field waits from about 7.7 s; keys 137 ms apart, out of step with frames.
  std::vector<double> key_ms;
  double t = 9000;
  for (int i = 0; i < 8; ++i, t += 137) {
    const char text[2] = {static_cast<char>('a' + i), 0};
    driver.At(t, window::KeyDownEvent(static_cast<SDL_Scancode>(SDL_SCANCODE_A + i), SDLK_a + i));
    driver.At(t, window::TextEvent(text));
    key_ms.push_back(t);
  }
  for (int i = 0; i < 8; ++i, t += 137) {
    driver.At(t, Key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE));
    key_ms.push_back(t);
  }
  driver.At(t + 500, Key(SDL_SCANCODE_RETURN, SDLK_RETURN));  // empty: back to the menu
  driver.At(t + 3500, Key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
  Opened o(driver, font);
  if (!Open(o, 0)) return false;
  std::vector<window::FrameRecord> records;
  o.fe.records = &records;
  const int code = console::Run(o.fe, TVX_APP);
  if (code != 0) return false;
  std::vector<double> ms;
  for (double k : key_ms) {
    const std::int64_t at = driver.start() + static_cast<std::int64_t>(k * 1e6);
    std::uint64_t before = 0;
    for (const auto& r : records) {
      if (r.shown_ns < at) {
        before = r.generation;
      } else if (r.generation != before) {
        ms.push_back(static_cast<double>(r.shown_ns - at) / 1e6);
        break;
      }
    }
  }
  if (ms.size() != key_ms.size()) return false;
  Row("key typed in a form field -> the window shows it (" + o.renderer + ")",
      Fmt("median %.2f ms", Percentile(ms, 0.5)) + Fmt(", p90 %.2f ms", Percentile(ms, 0.9)) +
          Fmt(", max %.2f ms", Percentile(ms, 1.0)) +
          Fmt(" over %.0f keys", static_cast<double>(ms.size())));
  return true;
}

// The picture alone, for its share of a frame.
void RenderCost(const console::Font& font) {
  console::Headless fe;
  std::vector<std::uint32_t> px(720 * 400);
  const int n = 2000;
  const double c0 = SelfCpuSeconds();
  for (int i = 0; i < n; ++i) console::RenderFrame(fe.machine, font, i, px.data());
  Row("CPU of the 720x400 picture alone (RenderFrame)",
      Fmt("%.3f ms", (SelfCpuSeconds() - c0) * 1e3 / n));
}

// A whole run on the real clock: CPU of this process and of the X server while the
// program runs.
bool RealRun(const console::Font& font, const window::Xvfb& x, double escape_ms, const char* what) {
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
  window::ScriptDriver driver(false);
  driver.At(escape_ms, Key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
  Opened o(driver, font);
  if (!Open(o, 0)) return false;
  std::vector<window::FrameRecord> records;
  o.fe.records = &records;
  const std::int64_t start = window::MonotonicNs();
  const double c0 = SelfCpuSeconds(), x0 = ProcessCpuSeconds(x.pid());
  const int code = console::Run(o.fe, TVX_APP);
  const double wall = static_cast<double>(window::MonotonicNs() - start) / 1e9;
  const double cpu = SelfCpuSeconds() - c0, x_cpu = ProcessCpuSeconds(x.pid()) - x0;
  if (code != 0) return false;
  Row(std::string(what) + " (" + o.renderer + ")",
      Fmt("wall %.3f s", wall) + Fmt(" = %.4f x ideal", wall / kIdealRunSeconds) +
          Fmt(", CPU %.3f s", cpu) + Fmt(" (%.1f %% of a core", 100 * cpu / wall) +
          Fmt(", %.0f frames", static_cast<double>(records.size())) + Fmt("); Xvfb %.3f s", x_cpu));
  return true;
}

// The menu screen, then faded out and in times times, with measure(true) for the fades.
void MenuFades(int times, const std::function<void(bool)>& measure) {
  GRAPHICS::ZeroState();
  HideCursor();
  display_1st();
  Delay(100);
  measure(true);
  for (int i = 0; i < times; ++i) {
    GRAPHICS::FadeOut();
    GRAPHICS::FadeIn();
  }
  measure(false);
}

// The menu screen faded out and in four times, on the virtual clock: every frame a new
// palette.
bool FadeCost(const console::Font& font, const char* render_driver, int factor,
              const window::Xvfb& x) {
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, render_driver);
  window::ScriptDriver driver(true);
  Opened o(driver, font);
  if (!Open(o, factor)) return false;
  std::vector<window::FrameRecord> records;
  const double x0 = ProcessCpuSeconds(x.pid());
  const int code = console::Run(
      o.fe, [&] { MenuFades(4, [&](bool on) { o.fe.records = on ? &records : nullptr; }); });
  const double x_cpu = ProcessCpuSeconds(x.pid()) - x0;
  if (code != 0 || records.empty()) return false;
  std::vector<double> ms;
  double total = 0;
  for (const auto& r : records) {
    ms.push_back(static_cast<double>(r.cpu_ns) / 1e6);
    total += ms.back();
  }
  const auto n = static_cast<double>(ms.size());
  Row("CPU per fade frame (menu screen out and in, 4 times), " + o.renderer + " renderer, " +
          std::to_string(720 * factor) + "x" + std::to_string(400 * factor),
      Fmt("median %.3f ms", Percentile(ms, 0.5)) + Fmt(", mean %.3f ms", total / n) +
          Fmt(" over %.0f frames", n) + Fmt("; Xvfb %.3f ms a frame (whole run)", x_cpu * 1e3 / n));
  return true;
}

// A window shown the way it was before only changes were drawn: the whole picture
// rendered, uploaded whole into a texture of SDL's software renderer, which scales it
// into the window's pixels and presents them whole.
class WholePictures {
 public:
  ~WholePictures() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  bool Open(int factor) {
    // Held for the whole comparison, so that the front ends opened and closed meanwhile
    // leave SDL up.
    video_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    // Into the X server's shared memory, as the window now draws.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (video_)
      window_ =
          SDL_CreateWindow("before", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                           console::kPictureWidth * factor, console::kPictureHeight * factor, 0);
    if (window_ != nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ != nullptr)
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                   console::kPictureWidth, console::kPictureHeight);
    if (texture_ == nullptr) std::fprintf(stderr, "bench_window: %s\n", SDL_GetError());
    return texture_ != nullptr;
  }
  void Show(const vga::Machine& m, const console::Font& font, std::int64_t frame) {
    console::RenderFrame(m, font, frame, picture_.data());
    SDL_UpdateTexture(texture_, nullptr, picture_.data(),
                      console::kPictureWidth * static_cast<int>(sizeof(std::uint32_t)));
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    const window::Rect r = window::PictureRect(w, h);
    const SDL_Rect dst{r.x, r.y, r.w, r.h};
    if (r.w != w || r.h != h) {
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
    }
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }

 private:
  bool video_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::vector<std::uint32_t> picture_ = std::vector<std::uint32_t>(
      static_cast<std::size_t>(console::kPictureWidth) * console::kPictureHeight);
};

// The same fades shown both ways in one run, a fade out and in at a time in turn: the
// window as it is now, and whole pictures as before. CPU of this process per shown frame, and the X
// server's over each way's fades.
bool FadeAgainstBefore(const console::Font& font, int factor, const window::Xvfb& x) {
  constexpr int kRounds = 8;
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
  WholePictures before;
  if (!before.Open(factor)) return false;
  std::vector<double> now_ms, before_ms;
  double now_x = 0, before_x = 0;
  std::string renderer;
  auto show_now = [&] {
    window::ScriptDriver driver(true);
    Opened o(driver, font);
    if (!Open(o, factor)) return false;
    renderer = o.renderer;
    std::vector<window::FrameRecord> records;
    double x0 = 0;
    const int code = console::Run(o.fe, [&] {
      MenuFades(1, [&](bool on) {
        o.fe.records = on ? &records : nullptr;
        if (on) x0 = ProcessCpuSeconds(x.pid());
        if (!on) now_x += ProcessCpuSeconds(x.pid()) - x0;
      });
    });
    for (const auto& r : records) now_ms.push_back(static_cast<double>(r.cpu_ns) / 1e6);
    return code == 0 && !records.empty();
  };
  auto show_before = [&] {
    console::Headless h;
    bool measuring = false;
    std::uint64_t shown = 0;
    double x0 = 0;
    // Shown at each frame start after a change, as the window did then.
    h.on_frame = [&](const vga::Machine& m, std::int64_t frame) {
      if (m.generation == shown) return;
      shown = m.generation;
      const std::int64_t cpu0 = window::ProcessCpuNs();
      before.Show(m, font, frame);
      if (measuring) before_ms.push_back(static_cast<double>(window::ProcessCpuNs() - cpu0) / 1e6);
    };
    const int code = console::Run(h, [&] {
      MenuFades(1, [&](bool on) {
        measuring = on;
        if (on) x0 = ProcessCpuSeconds(x.pid());
        if (!on) before_x += ProcessCpuSeconds(x.pid()) - x0;
      });
    });
    return code == 0 && !before_ms.empty();
  };
  // Each way first in every other round.
  for (int round = 0; round < kRounds; ++round) {
    const bool now_first = round % 2 == 0;
    if (!(now_first ? show_now() : show_before())) return false;
    if (!(now_first ? show_before() : show_now())) return false;
  }
  auto mean = [](const std::vector<double>& v) {
    double t = 0;
    for (double d : v) t += d;
    return t / static_cast<double>(v.size());
  };
  const double now_median = Percentile(now_ms, 0.5), before_median = Percentile(before_ms, 0.5);
  Row("CPU per fade frame, now (" + renderer +
          ": changed cells into the window's pixels) against "
          "before (whole pictures through SDL's software renderer), one run, " +
          std::to_string(kRounds) + " fades out and in each, in turn, " +
          std::to_string(720 * factor) + "x" + std::to_string(400 * factor),
      Fmt("now median %.3f ms", now_median) + Fmt(", mean %.3f ms", mean(now_ms)) +
          Fmt(" over %.0f frames", static_cast<double>(now_ms.size())) +
          Fmt("; before median %.3f ms", before_median) + Fmt(", mean %.3f ms", mean(before_ms)) +
          Fmt(" over %.0f frames", static_cast<double>(before_ms.size())) +
          Fmt("; now/before %.2f (medians)", now_median / before_median) +
          Fmt(", %.2f (means)", mean(now_ms) / mean(before_ms)) +
          Fmt("; Xvfb now %.3f ms", now_x * 1e3 / static_cast<double>(now_ms.size())) +
          Fmt(", before %.3f ms a frame", before_x * 1e3 / static_cast<double>(before_ms.size())));
  return true;
}

double PeakRssMb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// In a process of its own, so that its peak memory is the window's alone: the program
// on the real clock, idle at the menu from 3 s to 13 s, Escape at 13.5 s.
int IdleChild(const char* render_driver, pid_t xvfb) {
  constexpr double kFrom = 3, kTo = 13;
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, render_driver);
  console::Font font;
  std::string err;
  if (!console::LoadFont(console::kDefaultFontPath, font, err)) return 1;
  window::ScriptDriver driver(false);
  driver.At(13500, Key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
  Opened o(driver, font);
  if (!Open(o, 0)) return 1;
  std::vector<window::FrameRecord> records;
  o.fe.records = &records;
  int w = 0, h = 0;
  SDL_GetWindowSize(o.fe.sdl_window(), &w, &h);
  const std::int64_t start = window::MonotonicNs();
  double self_a = 0, self_b = 0, x_a = 0, x_b = 0;
  std::thread sampler([&] {
    auto at = [&](double s) {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(start)) +
             std::chrono::nanoseconds(static_cast<std::int64_t>(s * 1e9));
    };
    std::this_thread::sleep_until(at(kFrom));
    self_a = SelfCpuSeconds();
    x_a = ProcessCpuSeconds(xvfb);
    std::this_thread::sleep_until(at(kTo));
    self_b = SelfCpuSeconds();
    x_b = ProcessCpuSeconds(xvfb);
  });
  const int code = console::Run(o.fe, TVX_APP);
  sampler.join();
  if (code != 0) return 1;
  const double span = kTo - kFrom;
  double shown = 0, lines = 0;
  for (const auto& r : records) {
    const double s = static_cast<double>(r.shown_ns - start) / 1e9;
    if (s >= kFrom && s < kTo) {
      ++shown;
      lines += r.lines;
    }
  }
  Row("idle at the menu, title moving (" + o.renderer + ", " + std::to_string(w) + "x" +
          std::to_string(h) + Fmt(", %.0f s)", span),
      Fmt("%.2f %% of a core", 100 * (self_b - self_a) / span) +
          Fmt(" (%.1f pictures a second", shown / span) +
          Fmt(", %.0f scan lines each)", shown > 0 ? lines / shown : 0) +
          Fmt("; Xvfb %.2f %%", 100 * (x_b - x_a) / span) + Fmt("; peak RSS %.1f MB", PeakRssMb()));
  return 0;
}

bool RunIdleChild(const char* render_driver, const window::Xvfb& x) {
  const std::string pid = std::to_string(x.pid());
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::execl("/proc/self/exe", "bench_window", "--idle", render_driver, pid.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--idle")
    return IdleChild(argv[2], static_cast<pid_t>(std::stol(argv[3])));
  if (!window::Xvfb::Installed()) {
    std::fprintf(stderr, "bench_window: Xvfb is not installed (Debian package xvfb)\n");
    return 1;
  }
  window::Xvfb x;
  std::string err;
  if (!x.Start(1600, 1000, err)) {
    std::fprintf(stderr, "bench_window: %s\n", err.c_str());
    return 1;
  }
  console::Font font;
  if (!console::LoadFont(console::kDefaultFontPath, font, err)) {
    std::fprintf(stderr, "bench_window: %s\n", err.c_str());
    return 1;
  }
  std::printf("| window benchmark (Xvfb 1600x1000) | measured |\n|---|---|\n");
  bool ok = true;
  RenderCost(font);
  // "": the renderer the window picks (SDL's software one under Xvfb); then the
  // llvmpipe GL it turns down.
  for (const char* driver : {"", "opengl"})
    for (int factor : {1, 2}) ok = FrameCost(font, driver, factor, x) && ok;
  ok = RealRun(font, x, 500, "whole run, Escape during the start-up fade") && ok;
  for (int factor : {1, 2}) ok = FadeCost(font, "", factor, x) && ok;
  for (int factor : {1, 2}) ok = FadeAgainstBefore(font, factor, x) && ok;
  ok = EchoLatency(font) && ok;
  // The renderer the window picks, then the llvmpipe GL, for its memory.
  for (const char* driver : {"", "opengl"}) ok = RunIdleChild(driver, x) && ok;
  return ok ? 0 : 1;
}
