#include "window/window_frontend.h"

#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/run.h"

namespace window {

std::int64_t ProcessCpuNs() {
  timespec ts;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

namespace {

// A GL that draws on the CPU (Mesa's llvmpipe, as under Xvfb or without a GPU driver)
// costs several times what drawing the picture ourselves does.
bool DrawsOnTheCpu(SDL_Renderer* r) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(r, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (get == nullptr) return false;
  const auto* name = reinterpret_cast<const char*>(get(0x1F01));  // GL_RENDERER
  return name != nullptr &&
         (std::strstr(name, "llvmpipe") != nullptr || std::strstr(name, "softpipe") != nullptr ||
          std::strstr(name, "Software Rasterizer") != nullptr);
}

// Whether the X server lets clients render on the GPU themselves; without that (Xvfb,
// a display on another machine) GL draws on the CPU. Asked through the libX11 that SDL
// has loaded, so the program links no X library of its own.
bool XServerRendersDirect(Display* display) {
  void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return true;
  using Query = int (*)(Display*, const char*, int*, int*, int*);
  auto query = reinterpret_cast<Query>(::dlsym(x11, "XQueryExtension"));
  bool direct = query == nullptr;
  for (const char* ext : {"DRI3", "DRI2", "NV-GLX"}) {
    int op = 0, event = 0, error = 0;
    if (!direct && query(display, ext, &op, &event, &error) != 0) direct = true;
  }
  ::dlclose(x11);
  return direct;
}

// Decided before any renderer is made: loading a GL only to find it on the CPU would
// leave some 70 MB of its libraries behind.
bool GpuAtHand(SDL_Window* window) {
  const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (soft != nullptr && *soft != 0 && std::strcmp(soft, "0") != 0) return false;
  bool device = ::access("/dev/nvidiactl", R_OK | W_OK) == 0;
  for (int i = 128; i < 136 && !device; ++i) {
    const std::string node = "/dev/dri/renderD" + std::to_string(i);
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      device = true;
    }
  }
  if (!device) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
    return XServerRendersDirect(info.info.x11.display);
  return true;
}

// Whether a Wayland compositor could be reached at all: libwayland looks for its socket
// in XDG_RUNTIME_DIR unless handed one or a full path, and without one says so on stderr
// itself, beside the program's own message.
bool WaylandReachable() {
  const char* socket = SDL_getenv("WAYLAND_SOCKET");
  const char* name = SDL_getenv("WAYLAND_DISPLAY");
  const char* dir = SDL_getenv("XDG_RUNTIME_DIR");
  return (socket != nullptr && *socket != 0) || (name != nullptr && name[0] == '/') ||
         (dir != nullptr && dir[0] == '/');
}

// Every video driver SDL would try, but Wayland's.
std::string DriversButWayland() {
  std::string list;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const char* name = SDL_GetVideoDriver(i);
    if (name == nullptr || SDL_strcasecmp(name, "wayland") == 0) continue;
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

// Why no display could be reached: each one the environment names, with SDL's answer.
std::string NoDisplay(const char* only_driver) {
  struct Kind {
    const char* variable;
    const char* driver;
  };
  std::string tried;
  for (const Kind& k : {Kind{"DISPLAY", "x11"}, Kind{"WAYLAND_DISPLAY", "wayland"}}) {
    const char* name = SDL_getenv(k.variable);
    if (name == nullptr || *name == 0) continue;
    if (only_driver != nullptr && SDL_strcasecmp(only_driver, k.driver) != 0) continue;
    SDL_ClearError();
    std::string why;
    if (SDL_strcasecmp(k.driver, "wayland") == 0 && !WaylandReachable()) {
      const char* dir = SDL_getenv("XDG_RUNTIME_DIR");
      why = dir == nullptr || *dir == 0 ? "no XDG_RUNTIME_DIR to look for it in"
                                        : "XDG_RUNTIME_DIR is no full path";
    } else if (SDL_VideoInit(k.driver) == 0) {
      SDL_VideoQuit();
      why = "it answers only now";
    } else {
      why = SDL_GetError();
    }
    if (!tried.empty()) tried += "; ";
    tried += std::string(k.variable) + "=" + name + ": " + why;
  }
  SDL_Quit();
  if (tried.empty()) return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
  return "no display answers (" + tried + ")";
}

}  // namespace

WindowFrontEnd::WindowFrontEnd(Driver& driver, const console::Font& font)
    : driver_(driver), font_(font) {
  vga::Reset(machine, driver_.Now());
}

WindowFrontEnd::~WindowFrontEnd() { Destroy(); }

bool WindowFrontEnd::Open(std::string& error, int factor) {
  const char* asked_video = SDL_getenv("SDL_VIDEODRIVER");
  if (asked_video != nullptr && *asked_video == 0) asked_video = nullptr;
  const bool wayland_asked = asked_video != nullptr && SDL_strcasecmp(asked_video, "wayland") == 0;
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && wayland_asked && !WaylandReachable()) {
    error = "cannot open a window: " + NoDisplay(asked_video);
    return false;
  }
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    if (asked_video == nullptr && !WaylandReachable())
      SDL_SetHint(SDL_HINT_VIDEODRIVER, DriversButWayland().c_str());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      const std::string why = SDL_GetError();
      const bool display_driver = asked_video == nullptr ||
                                  SDL_strcasecmp(asked_video, "x11") == 0 ||
                                  SDL_strcasecmp(asked_video, "wayland") == 0;
      error = "cannot open a window: " + (display_driver ? NoDisplay(asked_video) : why);
      return false;
    }
    sdl_up_ = true;
  }
  // Without a display SDL falls back on drivers that show nothing; a window nobody can
  // see is no window, unless someone asked for one of them by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver != nullptr && asked_video == nullptr &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    Destroy();
    error = "cannot open a window: " + NoDisplay(nullptr);
    return false;
  }
  // Whole factors with nearest dots keep every VGA dot a sharp square block.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // The program has no use for the mouse; its motion would only wake the loop.
  SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
  if (factor <= 0) {
    SDL_Rect usable;
    factor = SDL_GetDisplayUsableBounds(0, &usable) == 0 ? DesktopFactor(usable.w, usable.h) : 1;
  }
  window_ = SDL_CreateWindow("TVX-APP", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             console::kPictureWidth * factor, console::kPictureHeight * factor,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_ != nullptr) {
    const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool chosen = asked != nullptr && *asked != 0;
    // No vsync: frames go out on the emulated 70 Hz clock, not on the monitor's.
    if (chosen ? SDL_strcasecmp(asked, "software") != 0 : GpuAtHand(window_))
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (renderer_ != nullptr && !chosen && DrawsOnTheCpu(renderer_)) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
    if (renderer_ != nullptr) {
      picture_.assign(static_cast<std::size_t>(console::kPictureWidth) * console::kPictureHeight,
                      0);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                   console::kPictureWidth, console::kPictureHeight);
    } else {
      // Straight to the X server's shared memory, not through a GL of its own.
      if (SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION) == nullptr)
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      surface_ = SDL_GetWindowSurface(window_);
    }
  }
  if (texture_ == nullptr && surface_ == nullptr) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    Destroy();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, console::kPictureWidth / 4, console::kPictureHeight / 4);
  SDL_StartTextInput();
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWindowWMInfo(window_, &wm) == SDL_TRUE && wm.subsystem == SDL_SYSWM_X11) {
    Display* display = wm.info.x11.display;
    driver_.WatchDisplay(ConnectionNumber(display), [display] { return QLength(display) > 0; });
  }
  // Black until the first frame.
  if (renderer_ != nullptr) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
  } else {
    SDL_FillRect(surface_, nullptr, 0);
    SDL_UpdateWindowSurface(window_);
  }
  return true;
}

std::string WindowFrontEnd::drawn_with() const {
  SDL_RendererInfo info;
  if (renderer_ != nullptr && SDL_GetRendererInfo(renderer_, &info) == 0) return info.name;
  return window_ != nullptr ? "software" : "";
}

void WindowFrontEnd::Destroy() {
  if (audio_ != 0) SDL_CloseAudioDevice(audio_);
  if (audio_up_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audio_ = 0;
  audio_up_ = false;
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) {
    driver_.WatchDisplay(-1, nullptr);
    SDL_DestroyWindow(window_);
  }
  texture_ = nullptr;
  renderer_ = nullptr;
  surface_ = nullptr;
  window_ = nullptr;
  if (sdl_up_) {
    SDL_StopTextInput();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    sdl_up_ = false;
  }
}

void WindowFrontEnd::Close() {
  // Gone from the desktop at once; the run ends as Ctrl-Break ends it, at its next key
  // read or screen write, and until then no wait holds it up.
  closed_ = true;
  machine.break_pending = true;
  if (window_ != nullptr) SDL_HideWindow(window_);
}

void WindowFrontEnd::Paste(char* text) {
  if (text == nullptr) return;
  std::vector<Typed> keys;
  PastedKeys(text, keys);
  SDL_free(text);
  // After the keys typed before it.
  for (const Typed& t : typed_) intake.Type(machine, t);
  typed_.clear();
  for (const Typed& t : keys) intake.Paste(machine, t);
}

void WindowFrontEnd::Handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      Close();
      return;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          Close();
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          redraw_ = true;
          break;
        default:
          break;
      }
      return;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      // The texture may have lost what it held: everything again.
      drawn_.valid = false;
      redraw_ = true;
      return;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button == SDL_BUTTON_MIDDLE) Paste(SDL_GetPrimarySelectionText());
      return;
    case SDL_KEYDOWN: {
      const SDL_Keysym& k = e.key.keysym;
      if (k.sym == SDLK_RETURN && (k.mod & KMOD_ALT) != 0) {
        if (e.key.repeat == 0 && window_ != nullptr) {
          const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
          SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
          redraw_ = true;
        }
        return;
      }
      if (k.sym == SDLK_v && (k.mod & KMOD_CTRL) != 0 && (k.mod & KMOD_SHIFT) != 0) {
        Paste(SDL_GetClipboardText());
        return;
      }
      break;
    }
    default:
      break;
  }
  mapper_.Feed(e, typed_);
}

void WindowFrontEnd::TakeEvents() {
  events_taken_ = driver_.Now();
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) Handle(e);
  for (const Typed& t : typed_) intake.Type(machine, t);
  typed_.clear();
}

void WindowFrontEnd::TakeInput(bool poll) {
  // Taking events is a round of reads on the display connection: not again a moment
  // after the last round, when the sleep that follows would see anything that came since.
  constexpr std::int64_t kEventRoundNs = 1'000'000;
  if (poll || slept_ || driver_.Now() - events_taken_ >= kEventRoundNs) TakeEvents();
  slept_ = false;
}

void WindowFrontEnd::Sleep(std::int64_t wake) {
  driver_.Wait(wake);
  slept_ = true;
}

void WindowFrontEnd::Starved(bool waiting) {
  if (driver_.Starved(waiting)) TakeEvents();
}

void WindowFrontEnd::AfterFrame(std::int64_t frame) {
  if (on_frame) on_frame(machine, frame);
}

void WindowFrontEnd::Present(std::int64_t frame) {
  const std::int64_t cpu0 = records != nullptr ? ProcessCpuNs() : 0;
  // A renderer takes the picture as 0xRRGGBB; the window's own pixels take the dots.
  const console::Lines band =
      renderer_ != nullptr ? console::RenderChanges(machine, font_, frame, picture_.data(), drawn_)
                           : console::DrawChanges(machine, font_, frame, drawn_);
  pacer_.Shown(machine, frame);
  if (band.empty() && !redraw_) return;
  const bool redraw_was = redraw_;
  const bool shown = renderer_ != nullptr ? ShowOnRenderer(band) : ShowOnSurface(band);
  // Not shown: drawn_ already counts these rows as drawn, so the next picture goes whole
  // (on a renderer, the texture may lack them: drawn again from nothing).
  if (!shown) {
    if (renderer_ != nullptr) drawn_.valid = false;
    redraw_ = true;
    return;
  }
  redraw_ = false;
  pacer_.Drew();
  if (records != nullptr)
    records->push_back({frame, ProcessCpuNs() - cpu0,
                        redraw_was ? console::kPictureHeight : band.last - band.first,
                        driver_.Now(), machine.generation});
  if (on_present) on_present(machine, frame, shot_);
}

bool WindowFrontEnd::ShowOnRenderer(const console::Lines& band) {
  constexpr int kPitch = console::kPictureWidth * static_cast<int>(sizeof(std::uint32_t));
  // SDL's failures are the caller's to know: a picture that did not go out goes whole next.
  bool ok = true;
  if (!band.empty()) {
    const SDL_Rect lines{0, band.first, console::kPictureWidth, band.last - band.first};
    ok = SDL_UpdateTexture(
             texture_, &lines,
             picture_.data() + static_cast<std::size_t>(band.first) * console::kPictureWidth,
             kPitch) == 0;
  }
  // A GL back buffer holds nothing after a present: the whole picture every time,
  // which the GPU does in no time.
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) return false;
  const Rect r = PictureRect(w, h);
  const SDL_Rect dst{r.x, r.y, r.w, r.h};
  if (r.w != w || r.h != h) {
    ok = SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255) == 0 && ok;
    ok = SDL_RenderClear(renderer_) == 0 && ok;
  }
  ok = SDL_RenderCopy(renderer_, texture_, nullptr, &dst) == 0 && ok;
  if (on_present) {
    // Read before the present: a presented back buffer may be gone.
    shot_.width = w;
    shot_.height = h;
    shot_.picture = r;
    shot_.pixels.assign(static_cast<std::size_t>(w) * h, 0);
    SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB888, shot_.pixels.data(),
                         w * static_cast<int>(sizeof(std::uint32_t)));
  }
  SDL_RenderPresent(renderer_);
  return ok;
}

bool WindowFrontEnd::ShowOnSurface(const console::Lines& band) {
  // A new size gives the window new pixels, holding nothing yet.
  SDL_Surface* s = SDL_GetWindowSurface(window_);
  if (s == nullptr) return false;
  bool all = redraw_ || s != surface_;
  surface_ = s;
  const Rect r = PictureRect(s->w, s->h);
  if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return false;
  if (all) SDL_FillRect(s, nullptr, 0);
  const int first = all ? 0 : band.first, last = all ? console::kPictureHeight : band.last;
  // The sixteen colours in the window's own pixel format: the dots go straight in.
  std::uint32_t pixel[16];
  for (int c = 0; c < 16; ++c) {
    const std::uint32_t rgb = drawn_.colour[c];
    pixel[c] = SDL_MapRGB(s->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                          static_cast<Uint8>(rgb));
  }
  const console::Lines rows =
      ScaleDots(drawn_, first, last, r, pixel, s->pixels, s->pitch, s->format->BytesPerPixel, all);
  if (on_present) {
    shot_.width = s->w;
    shot_.height = s->h;
    shot_.picture = r;
    shot_.pixels.assign(static_cast<std::size_t>(s->w) * s->h, 0);
    SDL_ConvertPixels(s->w, s->h, s->format->format, s->pixels, s->pitch, SDL_PIXELFORMAT_RGB888,
                      shot_.pixels.data(), s->w * static_cast<int>(sizeof(std::uint32_t)));
  }
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  if (all) return SDL_UpdateWindowSurface(window_) == 0;
  if (rows.empty()) return true;
  // Only the rows that changed go to the display.
  const SDL_Rect changed{r.x, rows.first, r.w, rows.last - rows.first};
  return SDL_UpdateWindowSurfaceRects(window_, &changed, 1) == 0;
}

void WindowFrontEnd::Bell() {
  // The audio device opens with the first bell, and where none opens the bell is quiet.
  if (!audio_tried_) {
    audio_tried_ = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    audio_up_ = true;
    SDL_AudioSpec want{};
    want.freq = kBellSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (audio_ == 0) return;
    const int n = kBellSampleRate * console::kBellMs / 1000;
    beep_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const auto half_waves = static_cast<long>(2.0 * console::kBellHz * i / kBellSampleRate);
      beep_[static_cast<std::size_t>(i)] = half_waves % 2 == 0 ? 6000 : -6000;
    }
    SDL_PauseAudioDevice(audio_, 0);
  }
  if (audio_ == 0) return;
  // The speaker sounds one beep at a time: a bell while one sounds adds nothing.
  if (SDL_GetQueuedAudioSize(audio_) > 0) return;
  SDL_QueueAudio(audio_, beep_.data(), static_cast<Uint32>(beep_.size() * sizeof beep_[0]));
}

void WindowFrontEnd::HoldLastPicture() {
  if (window_ != nullptr && !closed_) {
    // Keys typed while the run ended are not the one that closes the window, those still
    // queued at the display included.
    TakeEvents();
    intake.Flush(machine);
    machine.break_pending = false;
    WaitForKey();
  }
  Destroy();
}

void WindowFrontEnd::Report(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int RunInWindow(WindowFrontEnd& fe, const std::function<void()>& program) {
  const int code = console::Run(fe, program);
  fe.HoldLastPicture();
  return code;
}

int RunInWindow(void (*program)(), const WindowOptions& options) {
  console::Font font;
  std::string error;
  const char* font_path = options.font != nullptr ? options.font : console::kDefaultFontPath;
  if (!console::LoadFont(font_path, font, error)) {
    std::fprintf(stderr, "tvx-app-window: %s: %s\n", font_path, error.c_str());
    return 1;
  }
  RealDriver driver;
  WindowFrontEnd fe(driver, font);
  fe.reduced_motion = options.reduced_motion;
  if (!fe.Open(error, options.scale)) {
    std::fprintf(stderr, "tvx-app-window: %s\n", error.c_str());
    return 1;
  }
  return RunInWindow(fe, program);
}

}  // namespace window
