#include "window/window_frontend.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "console/render.h"
#include "console/run.h"

namespace window {

namespace {

std::int64_t ProcessCpuNs() {
  timespec ts;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// A GL that draws on the CPU (Mesa's llvmpipe, as under Xvfb or without a GPU driver)
// costs several times what SDL's own software renderer does for this picture.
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

bool CursorOn(const vga::Machine& m) {
  return (m.crtc[0x0A] & 0x20) == 0 && (m.crtc[0x0A] & 0x1F) <= (m.crtc[0x0B] & 0x1F);
}

// Any cell that blinks among the 26 rows a picture can show.
bool BlinkCells(const vga::Machine& m) {
  if (!m.blink_enabled) return false;
  for (int i = 1; i < vga::kRowBytes * (vga::kRows + 1); i += 2)
    if ((m.mem[i] & 0x80) != 0) return true;
  return false;
}

}  // namespace

WindowFrontEnd::WindowFrontEnd(Driver& driver, const console::Font& font)
    : driver_(driver),
      font_(font),
      picture_(static_cast<std::size_t>(console::kPictureWidth) * console::kPictureHeight) {
  vga::Reset(machine, driver_.Now());
}

WindowFrontEnd::~WindowFrontEnd() { Destroy(); }

bool WindowFrontEnd::Open(std::string& error, int factor) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      error = std::string("cannot open a window: ") + SDL_GetError();
      return false;
    }
    sdl_up_ = true;
  }
  // Without a display SDL falls back on drivers that show nothing; a window nobody can
  // see is no window, unless someone asked for one of them by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked_video = SDL_getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (asked_video == nullptr || *asked_video == 0) &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    error = "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    Destroy();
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
    if (!chosen || SDL_strcasecmp(asked, "software") != 0)
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (renderer_ != nullptr && !chosen && DrawsOnTheCpu(renderer_)) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
    if (renderer_ == nullptr) {
      // Straight to the X server's shared memory, not through a GL of its own.
      if (SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION) == nullptr)
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
  }
  if (renderer_ != nullptr)
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 console::kPictureWidth, console::kPictureHeight);
  if (texture_ == nullptr) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    Destroy();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, console::kPictureWidth / 4, console::kPictureHeight / 4);
  SDL_StartTextInput();
  // Black until the first frame.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  return true;
}

void WindowFrontEnd::Destroy() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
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
  PastedKeys(text, typed_);
  SDL_free(text);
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
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) Handle(e);
  for (const Typed& t : typed_) {
    if (t.is_break)
      machine.break_pending = true;
    else
      machine.keys.push_back(t.key);
  }
  typed_.clear();
}

bool WindowFrontEnd::Changed(std::int64_t frame) const {
  if (redraw_ || !presented_ || machine.generation != presented_generation_) return true;
  return (cursor_on_ && vga::BlinkOn(frame, vga::kCursorBlinkFrames) != cursor_phase_) ||
         (blink_cells_ && vga::BlinkOn(frame, vga::kBlinkFrames) != blink_phase_);
}

std::int64_t WindowFrontEnd::NextFrameWanted() const {
  std::int64_t next = -1;
  if (on_frame || redraw_ || !presented_ || machine.generation != presented_generation_) {
    next = checked_frame_ + 1;
  } else {
    if (cursor_on_) next = vga::NextBlinkTurn(checked_frame_, vga::kCursorBlinkFrames);
    if (blink_cells_) {
      std::int64_t b = vga::NextBlinkTurn(checked_frame_, vga::kBlinkFrames);
      if (next < 0 || b < next) next = b;
    }
  }
  return next < 0 ? -1 : vga::FrameStart(machine, next);
}

void WindowFrontEnd::CheckFrame(std::int64_t now) {
  if (closed_ || now < machine.origin_ns) return;
  const std::int64_t frame = vga::FrameIndex(machine, now);
  if (frame <= checked_frame_) return;
  checked_frame_ = frame;
  if (Changed(frame)) Present(frame);
  if (on_frame) on_frame(machine, frame);
}

void WindowFrontEnd::Present(std::int64_t frame) {
  const std::int64_t cpu0 = records != nullptr ? ProcessCpuNs() : 0;
  console::RenderFrame(machine, font_, frame, picture_.data());
  SDL_UpdateTexture(texture_, nullptr, picture_.data(),
                    console::kPictureWidth * static_cast<int>(sizeof(std::uint32_t)));
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  const Rect r = PictureRect(w, h);
  const SDL_Rect dst{r.x, r.y, r.w, r.h};
  if (r.w != w || r.h != h) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }
  SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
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

  presented_ = true;
  redraw_ = false;
  presented_generation_ = machine.generation;
  cursor_on_ = CursorOn(machine);
  blink_cells_ = BlinkCells(machine);
  cursor_phase_ = vga::BlinkOn(frame, vga::kCursorBlinkFrames);
  blink_phase_ = vga::BlinkOn(frame, vga::kBlinkFrames);
  if (records != nullptr) records->push_back({frame, ProcessCpuNs() - cpu0});
  if (on_present) on_present(machine, frame, shot_);
}

void WindowFrontEnd::Serve(std::int64_t t, bool for_key) {
  for (;;) {
    TakeEvents();
    const std::int64_t now = driver_.Now();
    CheckFrame(now);
    if (closed_) return;
    if (for_key) {
      if (!machine.keys.empty() || machine.break_pending) return;
      driver_.Starved(true);
      TakeEvents();
      if (!machine.keys.empty() || machine.break_pending) return;
    } else if (now >= t) {
      return;
    }
    std::int64_t wake = for_key ? -1 : t;
    const std::int64_t frame_at = NextFrameWanted();
    if (frame_at >= 0 && (wake < 0 || frame_at < wake)) wake = frame_at;
    driver_.Wait(wake);
  }
}

void WindowFrontEnd::WaitUntil(std::int64_t t) { Serve(t, false); }

void WindowFrontEnd::WaitForKey() { Serve(0, true); }

void WindowFrontEnd::PollKeys(bool looking) {
  TakeEvents();
  if (looking && machine.keys.empty() && !machine.break_pending) {
    driver_.Starved(false);
    TakeEvents();
  }
  CheckFrame(driver_.Now());
}

void WindowFrontEnd::Finish(int exit_code) {
  (void)exit_code;
  Destroy();
}

void WindowFrontEnd::Report(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int RunInWindow(void (*program)(), const WindowOptions& options) {
  console::Font font;
  std::string error;
  const char* font_path = options.font != nullptr ? options.font : console::kDefaultFontPath;
  if (!console::LoadFont(font_path, font, error)) {
    std::fprintf(stderr, "tvx-app-window: %s\n", error.c_str());
    return 1;
  }
  RealDriver driver;
  WindowFrontEnd fe(driver, font);
  if (!fe.Open(error, options.scale)) {
    std::fprintf(stderr, "tvx-app-window: %s\n", error.c_str());
    return 1;
  }
  return console::Run(fe, program);
}

}  // namespace window
