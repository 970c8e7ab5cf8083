// The window front end: the keys it makes of the window's events, where the picture
// goes, and, under a virtual X server of the test's own, the frames the window really
// shows while the program runs on a virtual clock.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/tvx_app.h"
#include "console/crt.h"
#include "console/headless.h"
#include "console/render.h"
#include "console/run.h"
#include "effects/effects.h"
#include "graphics/graphics.h"
#include "typed_keys.h"
#include "window/keys.h"
#include "window/layout.h"
#include "window/script.h"
#include "window/window_frontend.h"
#include "window/xvfb.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <SDL_syswm.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False

using tvxtest::Ch;
using tvxtest::Ext;
using tvxtest::kBreak;
using tvxtest::Show;
using window::KeyDownEvent;
using window::TextEvent;
using window::Typed;

// ---------------------------------------------------------------------------------
// Keys: what each press gives, as the terminal gives it.

struct KeyCase {
  const char* what;
  std::vector<SDL_Event> events;
  std::vector<Typed> keys;
};

TEST(WindowKeys, EventsBecomeTheTerminalsBytes) {
  auto key = [](SDL_Scancode sc, SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
    return KeyDownEvent(sc, sym, mod);
  };
  const SDL_Event a = key(SDL_SCANCODE_A, SDLK_a);
  const std::vector<KeyCase> cases = {
      {"letter", {a, TextEvent("a")}, {Ch('a')}},
      {"shifted letter", {key(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT), TextEvent("A")}, {Ch('A')}},
      {"two characters in one text event", {TextEvent("ab")}, {Ch('a'), Ch('b')}},
      {"accented letter from a dead key", {TextEvent("\xc3\xa9")}, {Ch(130)}},
      {"sharp s", {TextEvent("\xc3\x9f")}, {Ch(225)}},
      {"one half", {TextEvent("\xc2\xbd")}, {Ch(171)}},
      {"euro sign has no byte", {TextEvent("\xe2\x82\xac")}, {}},
      {"smiley is not Ctrl-A", {TextEvent("\xe2\x98\xba")}, {}},
      {"house types byte 127, not DEL", {TextEvent("\xe2\x8c\x82")}, {Ch(127)}},
      {"Enter", {key(SDL_SCANCODE_RETURN, SDLK_RETURN)}, {Ch(13)}},
      {"keypad Enter", {key(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER)}, {Ch(13)}},
      {"Backspace", {key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE)}, {Ch(8)}},
      {"Tab", {key(SDL_SCANCODE_TAB, SDLK_TAB)}, {Ch(9)}},
      {"Shift+Tab", {key(SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT)}, {Ext(0x0F)}},
      {"Escape", {key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)}, {Ch(27)}},
      {"Up", {key(SDL_SCANCODE_UP, SDLK_UP)}, {Ext(0x48)}},
      {"Down", {key(SDL_SCANCODE_DOWN, SDLK_DOWN)}, {Ext(0x50)}},
      {"Left", {key(SDL_SCANCODE_LEFT, SDLK_LEFT)}, {Ext(0x4B)}},
      {"Right", {key(SDL_SCANCODE_RIGHT, SDLK_RIGHT)}, {Ext(0x4D)}},
      {"Home", {key(SDL_SCANCODE_HOME, SDLK_HOME)}, {Ext(0x47)}},
      {"End", {key(SDL_SCANCODE_END, SDLK_END)}, {Ext(0x4F)}},
      {"PgUp", {key(SDL_SCANCODE_PAGEUP, SDLK_PAGEUP)}, {Ext(0x49)}},
      {"PgDn", {key(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN)}, {Ext(0x51)}},
      {"Insert", {key(SDL_SCANCODE_INSERT, SDLK_INSERT)}, {Ext(0x52)}},
      {"Delete", {key(SDL_SCANCODE_DELETE, SDLK_DELETE)}, {Ext(0x53)}},
      {"F1", {key(SDL_SCANCODE_F1, SDLK_F1)}, {Ext(0x3B)}},
      {"F10", {key(SDL_SCANCODE_F10, SDLK_F10)}, {Ext(0x44)}},
      {"F11", {key(SDL_SCANCODE_F11, SDLK_F11)}, {Ext(0x85)}},
      {"F12", {key(SDL_SCANCODE_F12, SDLK_F12)}, {Ext(0x86)}},
      {"Shift+F1", {key(SDL_SCANCODE_F1, SDLK_F1, KMOD_RSHIFT)}, {Ext(0x54)}},
      {"Ctrl+F1", {key(SDL_SCANCODE_F1, SDLK_F1, KMOD_LCTRL)}, {Ext(0x5E)}},
      {"Alt+F1", {key(SDL_SCANCODE_F1, SDLK_F1, KMOD_LALT)}, {Ext(0x68)}},
      {"Ctrl+Up", {key(SDL_SCANCODE_UP, SDLK_UP, KMOD_RCTRL)}, {Ext(0x8D)}},
      {"Alt+Down", {key(SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_LALT)}, {Ext(0xA0)}},
      {"Alt+letter, its text not typed as well",
       {key(SDL_SCANCODE_X, SDLK_x, KMOD_LALT), TextEvent("x")},
       {Ext(0x2D)}},
      {"Alt+letter by the layout's letter", {key(SDL_SCANCODE_A, SDLK_q, KMOD_LALT)}, {Ext(0x10)}},
      {"Alt+digit by its place", {key(SDL_SCANCODE_1, SDLK_AMPERSAND, KMOD_LALT)}, {Ext(0x78)}},
      {"AltGr types its character",
       {key(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), TextEvent("@")},
       {Ch('@')}},
      {"Ctrl+A", {key(SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL)}, {Ch(1)}},
      {"Ctrl+Z", {key(SDL_SCANCODE_Z, SDLK_z, KMOD_RCTRL)}, {Ch(26)}},
      {"Ctrl+[", {key(SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, KMOD_LCTRL)}, {Ch(27)}},
      {"Ctrl+2", {key(SDL_SCANCODE_2, SDLK_2, KMOD_LCTRL)}, {Ext(0x03)}},
      {"Ctrl+C is Ctrl-Break", {key(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL)}, {kBreak}},
      {"Ctrl+Pause is Ctrl-Break", {key(SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_RCTRL)}, {kBreak}},
      {"keypad 8 without Num Lock", {key(SDL_SCANCODE_KP_8, SDLK_KP_8)}, {Ext(0x48)}},
      {"keypad . without Num Lock", {key(SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD)}, {Ext(0x53)}},
      {"keypad 8 with Num Lock types 8",
       {key(SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NUM), TextEvent("8")},
       {Ch('8')}},
      {"a modifier alone", {key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT)}, {}},
      {"text after a Ctrl key that made none is typed",
       {key(SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL), a, TextEvent("a")},
       {Ch(1), Ch('a')}},
      {"text after Alt+letter that made none is typed",
       {key(SDL_SCANCODE_X, SDLK_x, KMOD_LALT), a, TextEvent("a")},
       {Ext(0x2D), Ch('a')}},
  };
  for (const KeyCase& c : cases) {
    window::KeyMapper mapper;
    std::vector<Typed> got;
    for (const SDL_Event& e : c.events) mapper.Feed(e, got);
    EXPECT_EQ(got, c.keys) << c.what << ": got " << Show(got) << ", want " << Show(c.keys);
  }
}

TEST(WindowKeys, PastedTextIsTypedLineEndsOnce) {
  std::vector<Typed> got;
  window::PastedKeys("a\r\nb\nc\rd\t\xc3\xa9\xe2\x82\xac!", got);
  const std::vector<Typed> want = {Ch('a'), Ch(13),  Ch('b'), Ch(13),  Ch('c'),
                                   Ch(13),  Ch('d'), Ch(9),   Ch(130), Ch('!')};
  EXPECT_EQ(got, want) << Show(got);
}

// ---------------------------------------------------------------------------------
// Where the picture goes.

TEST(WindowLayout, FirstWindowTakesTheLargestWholeFactorThatFits) {
  struct Case {
    int w, h, factor;
  };
  const Case cases[] = {{1366, 768, 1},  {1920, 1080, 2}, {1920, 1040, 2}, {1440, 848, 2},
                        {1440, 847, 1},  {2560, 1440, 3}, {3840, 2160, 5}, {640, 480, 1},
                        {2160, 1400, 3}, {2159, 1400, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(window::DesktopFactor(c.w, c.h), c.factor) << c.w << "x" << c.h;
}

TEST(WindowLayout, PictureIsCentredAtAWholeFactor) {
  struct Case {
    int w, h;
    window::Rect r;
  };
  const Case cases[] = {
      {720, 400, {0, 0, 720, 400}},
      {1440, 800, {0, 0, 1440, 800}},
      {1700, 1000, {130, 100, 1440, 800}},
      {1439, 799, {359, 199, 720, 400}},
      {2200, 800, {380, 0, 1440, 800}},
      {3840, 2160, {120, 80, 3600, 2000}},
      // Smaller than the picture: shrunk to fit, aspect kept.
      {360, 400, {0, 100, 360, 200}},
      {720, 200, {180, 0, 360, 200}},
  };
  for (const Case& c : cases) {
    const window::Rect r = window::PictureRect(c.w, c.h);
    EXPECT_TRUE(r == c.r) << c.w << "x" << c.h << ": got " << r.x << "," << r.y << " " << r.w << "x"
                          << r.h;
  }
}

// Scan lines into the window: every window row inside the rect shows the nearest
// picture line, and the rows outside the band are left as they were, whatever the
// width of the window's pixels. Told what changed, only the cells showing a changed
// colour go in.
TEST(WindowLayout, ScaledLinesFillTheirRowsOfTheRectAlone) {
  constexpr int kW = console::kPictureWidth, kH = console::kPictureHeight;
  auto drawn = std::make_unique<console::Drawn>();
  drawn->dots.resize(static_cast<std::size_t>(kW) * kH);
  drawn->cell_colours.assign(static_cast<std::size_t>(kH) * console::kPictureColumns, 0);
  for (std::size_t i = 0; i < drawn->dots.size(); ++i) {
    // Long runs of colour 0, as on a black screen, between dots of every colour.
    const auto hash = static_cast<std::uint32_t>(i * 2654435761u);
    drawn->dots[i] = static_cast<std::uint8_t>(hash % 3 == 0 ? hash >> 28 : 0);
    drawn->cell_colours[i / console::kCellWidth] |=
        static_cast<std::uint16_t>(1u << drawn->dots[i]);
  }
  // Lines unchanged, drawn anew, or with one colour or two changed.
  for (int y = 0; y < kH; ++y) {
    const unsigned masks[] = {0, 0xFFFF, 1u << (y % 16), 0x8001, 1};
    drawn->changed[y] = static_cast<std::uint16_t>(masks[y % 5]);
  }
  std::uint32_t pixel[16];
  for (std::uint32_t c = 0; c < 16; ++c) pixel[c] = 0xF1E2D3C4u ^ (c * 0x01030507u);
  struct Case {
    int w, h, first, last;
  };
  const Case cases[] = {{720, 400, 0, 400},   {720, 400, 48, 64},     {1600, 1000, 0, 400},
                        {1600, 1000, 80, 96}, {2200, 1300, 384, 400}, {360, 400, 0, 400},
                        {360, 400, 17, 33},   {1000, 300, 100, 101},  {3000, 1700, 200, 216}};
  constexpr std::uint8_t kUntouched = 0x5A;
  for (const bool all : {true, false}) {
    for (int bytes = 1; bytes <= 4; ++bytes) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(all ? "all, " : "changed cells, ") + std::to_string(bytes) +
                     " bytes a pixel, " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                     " lines " + std::to_string(c.first) + "-" + std::to_string(c.last));
        const window::Rect r = window::PictureRect(c.w, c.h);
        const int pitch = (c.w * bytes + 3) / 4 * 4 + 8;  // rows end with bytes that are not pixels
        std::vector<std::uint8_t> out(static_cast<std::size_t>(pitch) * c.h, kUntouched);
        const console::Lines rows =
            window::ScaleDots(*drawn, c.first, c.last, r, pixel, out.data(), pitch, bytes, all);
        int wrong = 0, first_row = -1, last_row = -1;
        for (int y = 0; y < c.h; ++y) {
          for (int x = 0; x < c.w; ++x) {
            const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            const int line = inside ? (y - r.y) * kH / r.h : -1;
            const bool in_band = inside && line >= c.first && line < c.last;
            const int dot = (x - r.x) * kW / r.w;
            const std::size_t at_dot = static_cast<std::size_t>(line) * kW + dot;
            const bool drawn_here =
                in_band && (all || (drawn->cell_colours[at_dot / console::kCellWidth] &
                                    drawn->changed[line]) != 0);
            const std::uint32_t value = drawn_here ? pixel[drawn->dots[at_dot]] : 0;
            // A pixel's bytes as the host keeps a number of that width.
            std::uint8_t want[4];
            std::memcpy(want, &value, 4);
            const std::uint8_t* got = &out[static_cast<std::size_t>(y) * pitch + x * bytes];
            for (int k = 0; k < bytes; ++k) {
              const int at = SDL_BYTEORDER == SDL_LIL_ENDIAN ? k : 4 - bytes + k;
              wrong += got[k] != (drawn_here ? want[at] : kUntouched);
            }
            if (in_band && first_row < 0) first_row = y;
            if (in_band) last_row = y;
          }
          for (int k = c.w * bytes; k < pitch; ++k)
            wrong += out[static_cast<std::size_t>(y) * pitch + k] != kUntouched;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(rows.first, first_row);
        EXPECT_EQ(rows.last, last_row + 1);
      }
    }
  }
}

// ---------------------------------------------------------------------------------
// The window under Xvfb.

namespace {

constexpr int kW = console::kPictureWidth;
constexpr int kH = console::kPictureHeight;
using Picture = std::vector<std::uint32_t>;

// "" when the shot holds picture, enlarged into shot.picture, and black around it.
std::string Mismatch(const window::Shot& s, const Picture& picture) {
  const window::Rect& r = s.picture;
  if (r.w % kW != 0 || r.h % kH != 0 || r.w / kW != r.h / kH)
    return "picture rect is not a whole factor";
  const int f = r.w / kW;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
      const std::uint32_t want =
          inside ? picture[static_cast<std::size_t>((y - r.y) / f) * kW + (x - r.x) / f] & 0xFFFFFF
                 : 0;
      if (s.At(x, y) != want) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "window dot %d,%d is %06X, want %06X (picture dot %d,%d)", x,
                      y, s.At(x, y), want, (x - r.x) / f, (y - r.y) / f);
        return buf;
      }
    }
  }
  return "";
}

Picture Render(const vga::Machine& m, const console::Font& font, std::int64_t frame) {
  Picture p(static_cast<std::size_t>(kW) * kH);
  console::RenderFrame(m, font, frame, p.data());
  return p;
}

// What the X server itself shows in the window: read back with XGetImage through the
// libX11 that SDL has loaded.
window::Shot ServerShot(SDL_Window* w) {
  window::Shot shot;
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWindowWMInfo(w, &wm) != SDL_TRUE || wm.subsystem != SDL_SYSWM_X11) return shot;
  void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return shot;
  using Get = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
  auto get = reinterpret_cast<Get>(::dlsym(x11, "XGetImage"));
  int width = 0, height = 0;
  SDL_GetWindowSize(w, &width, &height);
  XImage* image = get != nullptr ? get(wm.info.x11.display, wm.info.x11.window, 0, 0,
                                       static_cast<unsigned>(width), static_cast<unsigned>(height),
                                       AllPlanes, ZPixmap)
                                 : nullptr;
  if (image != nullptr && image->bits_per_pixel == 32) {
    shot.width = width;
    shot.height = height;
    shot.picture = window::PictureRect(width, height);
    shot.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      std::memcpy(&shot.pixels[static_cast<std::size_t>(y) * width],
                  image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                  sizeof(std::uint32_t) * static_cast<std::size_t>(width));
  }
  if (image != nullptr) image->f.destroy_image(image);
  ::dlclose(x11);
  return shot;
}

// Whether a GL library or a Mesa driver is mapped into this process.
bool GlLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    for (const char* lib : {"/libGL", "/libGLX", "_dri.so", "/libLLVM", "/libgallium"})
      if (line.find(lib) != std::string::npos) return true;
  return false;
}

// The test program's own X server, one for each test program.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!window::Xvfb::Installed()) return;
    xvfb_ = new window::Xvfb;
    // A desktop on which the picture fits twice, with room to spare.
    if (!xvfb_->Start(1600, 1000, *start_error_)) {
      delete xvfb_;
      xvfb_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (!window::Xvfb::Installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the window tests need an "
                      "X server of their own";
    ASSERT_NE(xvfb_, nullptr) << *start_error_;
    std::string err;
    ASSERT_TRUE(console::LoadFont(console::kDefaultFontPath, font_, err)) << err;
    gl_before_ = GlLoaded();
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, render_driver_);
    fe_ = std::make_unique<window::WindowFrontEnd>(driver_, font_);
    ASSERT_TRUE(fe_->Open(err)) << err;
    fe_->on_present = [this](const vga::Machine&, std::int64_t frame, const window::Shot& s) {
      shot_ = s;
      presented_.push_back(frame);
    };
  }

  int Run(const std::function<void()>& body) { return console::Run(*fe_, body); }

  // "": what the window picks itself (under Xvfb, its own software drawing).
  const char* render_driver_ = "";
  bool gl_before_ = false;  // a GL library was in the process before the window opened

  static window::Xvfb* xvfb_;
  static std::string* start_error_;
  console::Font font_;
  window::ScriptDriver driver_{true};
  std::unique_ptr<window::WindowFrontEnd> fe_;
  window::Shot shot_;  // the last frame presented
  std::vector<std::int64_t> presented_;
};
window::Xvfb* WindowTest::xvfb_ = nullptr;
std::string* WindowTest::start_error_ = new std::string;

// The same on each of the renderers the window may draw with.
class WindowRenderers : public WindowTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    render_driver_ = GetParam();
    WindowTest::SetUp();
  }
};

SDL_Event Key(SDL_Scancode sc, SDL_Keycode sym) { return KeyDownEvent(sc, sym); }

}  // namespace

// At every frame start of a whole run the window shows what the renderer draws for the
// machine at that moment: the fades, the marquee, the form, its blinking cursor.
TEST_F(WindowTest, EveryFrameOfAWholeRunIsTheRenderersPicture) {
  driver_.At(1500, Key(SDL_SCANCODE_DOWN, SDLK_DOWN));      // the coder item
  driver_.At(2000, Key(SDL_SCANCODE_RETURN, SDLK_RETURN));  // its form
  // The handle field waits from about 7.7 s; an empty handle cancels.
  driver_.At(10000, Key(SDL_SCANCODE_RETURN, SDLK_RETURN));
  driver_.At(13000, Key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
  int frames = 0, cursor_shown = 0, cursor_hidden = 0;
  std::string first_mismatch;
  fe_->on_frame = [&](const vga::Machine& m, std::int64_t frame) {
    ++frames;
    if ((m.crtc[0x0A] & 0x20) == 0) ++((frame / 8) % 2 == 0 ? cursor_shown : cursor_hidden);
    if (!first_mismatch.empty()) return;
    std::string why = Mismatch(shot_, Render(m, font_, frame));
    if (!why.empty()) first_mismatch = "frame " + std::to_string(frame) + ": " + why;
  };
  EXPECT_EQ(Run(TVX_APP), 0);
  EXPECT_EQ(first_mismatch, "");
  EXPECT_EQ(driver_.EventsLeft(), 0u);
  // Some 15 s of frames, every one of them checked, the cursor in both phases.
  EXPECT_GT(frames, 1000);
  EXPECT_GT(cursor_shown, 60);
  EXPECT_GT(cursor_hidden, 60);
  // The first window fits the 1600x1000 desktop at twice the size.
  EXPECT_EQ(shot_.width, 2 * kW);
  EXPECT_EQ(shot_.height, 2 * kH);
}

// During ScreenDown the picture rises one scan line per frame, with a rest after each
// row: the shift of every frame, read from the window, against the rows as they were.
TEST_P(WindowRenderers, ScreenDownShiftsThePictureByScanLines) {
  // Every row its own characters and colours, 27 rows and what the scroll leaves below.
  std::array<std::uint8_t, 160 * 30> rows{};
  for (int r = 0; r < 27; ++r) {
    for (int c = 0; c < 80; ++c) {
      rows[160 * r + 2 * c] = static_cast<std::uint8_t>(33 + (r * 7 + c) % 94);
      rows[160 * r + 2 * c + 1] = static_cast<std::uint8_t>(((r % 7) << 4) | (1 + r % 15));
    }
  }
  for (int r = 27; r < 30; ++r) std::memcpy(&rows[160 * r], &rows[160 * 26], 160);
  // The original rows as one strip of scan lines, drawn without any preset row scan.
  Picture strip(static_cast<std::size_t>(kW) * 16 * 30);
  for (int first : {0, 5}) {
    Picture part(static_cast<std::size_t>(kW) * kH);
    console::RenderCells(&rows[160 * first], font_, part.data());
    std::copy(part.begin(), part.end(),
              strip.begin() + static_cast<std::ptrdiff_t>(kW) * 16 * first);
  }
  auto shifted = [&](int lines) {
    return Picture(strip.begin() + static_cast<std::ptrdiff_t>(kW) * lines,
                   strip.begin() + static_cast<std::ptrdiff_t>(kW) * (lines + kH));
  };
  // Frame 0 shows the rows as they are; the first call's move shows at frame 1, its
  // rest at 2, then a line a frame; the second call starts from 15.
  auto expected_shift = [](std::int64_t f) -> int {
    if (f == 0) return 0;
    if (f <= 2) return 16;
    if (f <= 17) return static_cast<int>(14 + f);
    if (f <= 19) return 32;
    return static_cast<int>(13 + f);
  };
  std::vector<std::string> wrong;
  std::int64_t last = -1;
  fe_->on_frame = [&](const vga::Machine&, std::int64_t frame) {
    last = frame;
    const int want = expected_shift(frame);
    if (Mismatch(shot_, shifted(want)).empty()) return;
    std::string seen = "none";
    for (int l = 0; l <= 16 * 3; ++l)
      if (Mismatch(shot_, shifted(l)).empty()) seen = std::to_string(l);
    wrong.push_back("frame " + std::to_string(frame) + " shifted " + seen + ", want " +
                    std::to_string(want));
  };
  EXPECT_EQ(Run([&] {
              HideCursor();
              std::memcpy(VideoMem(0), rows.data(), 160 * 27);
              ScreenDown();
              ScreenDown();
            }),
            0);
  // The last pass's line is written as the run ends and never shown.
  EXPECT_EQ(last, 33);
  for (const std::string& w : wrong) ADD_FAILURE() << w;
}

// A fade changes the picture every frame: each frame shows the DAC of that step, the
// colours worked out here from the default palette and the step count.
TEST_P(WindowRenderers, FadeFramesShowTheDacOfTheirStep) {
  // Text colour c as a full block in column c, rows 1-3.
  constexpr std::uint8_t kAttrPal[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  auto gun = [](int entry, int hi, int lo) {
    return ((entry >> hi) & 1) * 0x2A + ((entry >> lo) & 1) * 0x15;
  };
  auto to8 = [](int v) { return static_cast<std::uint32_t>((v << 2) | (v >> 4)); };
  auto colour = [&](int c, std::int64_t frame) {
    const int e = kAttrPal[c];
    std::uint32_t rgb = 0;
    for (auto [hi, lo] : {std::pair{2, 5}, std::pair{1, 4}, std::pair{0, 3}}) {
      int v = gun(e, hi, lo);
      if (e != 0) {
        // FadeOut's step s shows from frame s; FadeIn's step j from frame 64 + j.
        v = frame <= 64 ? std::max(0, v - static_cast<int>(frame))
                        : std::min(v, static_cast<int>(frame - 64));
      }
      rgb = (rgb << 8) | to8(v);
    }
    return rgb;
  };
  std::vector<std::string> wrong;
  int frames = 0;
  fe_->on_frame = [&](const vga::Machine&, std::int64_t frame) {
    ++frames;
    const int f = shot_.picture.w / kW;
    for (int c = 0; c < 16; ++c) {
      // The middle of the cell at column c + 1, row 2.
      const int x = shot_.picture.x + (c * 9 + 4) * f, y = shot_.picture.y + (16 + 8) * f;
      if (shot_.At(x, y) != colour(c, frame)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "frame %lld colour %d: %06X, want %06X",
                      static_cast<long long>(frame), c, shot_.At(x, y), colour(c, frame));
        wrong.push_back(buf);
      }
    }
  };
  EXPECT_EQ(Run([] {
              HideCursor();
              GRAPHICS::ZeroState();
              std::uint8_t* mem = VideoMem(0);
              for (int row = 0; row < 3; ++row) {
                for (int c = 0; c < 16; ++c) {
                  mem[160 * row + 2 * c] = 0xDB;
                  mem[160 * row + 2 * c + 1] = static_cast<std::uint8_t>(c);
                }
              }
              GRAPHICS::FadeOut();
              GRAPHICS::FadeIn();
            }),
            0);
  EXPECT_EQ(frames, 128);
  for (std::size_t i = 0; i < wrong.size() && i < 20; ++i) ADD_FAILURE() << wrong[i];
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong colours";
}

INSTANTIATE_TEST_SUITE_P(Drivers, WindowRenderers, ::testing::Values("", "software", "opengl"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(*p.param != 0 ? p.param : "chosen");
                         });

// Keys that come much faster than the program reads them all arrive, in order.
// As on the PC, the buffer holds fifteen keys typed ahead and drops the rest.
TEST_F(WindowTest, KeysTypedAheadFillTheBufferOfFifteen) {
  std::string want;
  for (int i = 0; i < 300; ++i) {
    std::string bytes;
    if (i % 3 == 0) {
      driver_.At(100, Key(SDL_SCANCODE_UP, SDLK_UP));
      bytes = std::string("\0H", 2);
    } else {
      const char c[2] = {static_cast<char>('a' + i % 26), 0};
      driver_.At(100,
                 KeyDownEvent(static_cast<SDL_Scancode>(SDL_SCANCODE_A + i % 26), SDLK_a + i % 26));
      driver_.At(100, TextEvent(c));
      bytes = c;
    }
    if (i < static_cast<int>(console::kTypeAhead)) want += bytes;
  }
  std::string got;
  bool more = true;
  EXPECT_EQ(Run([&] {
              Delay(500);
              while (got.size() < want.size()) got += static_cast<char>(ReadKey());
              more = KeyPressed();
            }),
            0);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(more) << "the keys typed into the full buffer are gone";
}

// Closing the window ends the run as Ctrl-Break does, and at once: a wait the program
// is in does not hold it up. Ctrl-C ends it the same way but leaves the program's pace.
TEST_F(WindowTest, ClosingTheWindowEndsTheRunAsCtrlBreak) {
  struct Case {
    const char* what;
    SDL_Event event;
    std::function<void()> body;
    double end_ms;
    bool hidden;
  };
  const Case cases[] = {
      {"close while reading a key", window::QuitEvent(), [] { ReadKey(); }, 300, true},
      {"close during a long delay", window::QuitEvent(),
       [] {
         Delay(60000);
         Write(static_cast<std::uint8_t>('x'));
       },
       300, true},
      {"close during a fade", window::QuitEvent(),
       [] {
         GRAPHICS::FadeOut();
         Write(static_cast<std::uint8_t>('x'));
       },
       300, true},
      {"Ctrl-C during a delay", KeyDownEvent(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL),
       [] {
         Delay(2000);
         Write(static_cast<std::uint8_t>('x'));
       },
       2000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window::ScriptDriver driver(true);
    window::WindowFrontEnd fe(driver, font_);
    std::string err;
    ASSERT_TRUE(fe.Open(err)) << err;
    driver.At(300, c.event);
    bool hidden = false;
    testing::internal::CaptureStdout();
    const int code = console::Run(fe, [&] {
      try {
        c.body();
      } catch (...) {
        hidden = (SDL_GetWindowFlags(fe.sdl_window()) & SDL_WINDOW_HIDDEN) != 0;
        throw;
      }
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 255);
    EXPECT_EQ(out, "^C\r\n");
    EXPECT_NEAR(static_cast<double>(driver.Now()) / 1e6, c.end_ms, 1.0);
    EXPECT_EQ(hidden, c.hidden);
    EXPECT_EQ(fe.machine.mem[0], ' ') << "nothing written after the break";
  }
}

// A larger window keeps the whole factor and centres the picture on black.
TEST_F(WindowTest, ResizedWindowCentresThePicture) {
  std::string mismatch;
  EXPECT_EQ(Run([&] {
              HideCursor();
              Write("Centred"_cp);
              Delay(50);
              const std::string first = Mismatch(shot_, Render(fe_->machine, font_, 0));
              if (!first.empty()) mismatch = "before: " + first;
              SDL_SetWindowSize(fe_->sdl_window(), 1700, 1000);
              // The X server answers in real time; the virtual clock would not wait.
              for (int i = 0; i < 100 && shot_.width != 1700; ++i) {
                SDL_Delay(10);
                Delay(15);
              }
              Delay(50);
              const std::string after = Mismatch(shot_, Render(fe_->machine, font_, 0));
              if (!after.empty()) mismatch += " after: " + after;
            }),
            0);
  EXPECT_EQ(mismatch, "");
  EXPECT_EQ(shot_.width, 1700);
  EXPECT_EQ(shot_.height, 1000);
  EXPECT_TRUE(shot_.picture == (window::Rect{130, 100, 1440, 800}));
}

// Only the rows that change go to the X server, and what it shows is still, at every
// frame start, the whole picture: a cell here and there, the cursor, a colour, a blink.
TEST_F(WindowTest, XServerShowsTheWholePictureFromChangedRowsAlone) {
  std::vector<std::string> wrong;
  int checked = 0, partial = 0;
  std::vector<window::FrameRecord> records;
  fe_->records = &records;
  fe_->on_frame = [&](const vga::Machine& m, std::int64_t frame) {
    ++checked;
    const std::string why = Mismatch(ServerShot(fe_->sdl_window()), Render(m, font_, frame));
    if (!why.empty() && wrong.size() < 5)
      wrong.push_back("frame " + std::to_string(frame) + ": " + why);
  };
  EXPECT_EQ(Run([] {
              TextColor(14);
              for (int row = 1; row <= 25; row += 3) {
                GotoXY(1 + row, row);
                Write("Only what changed is sent"_cp);
              }
              for (int i = 0; i < 60; ++i) {
                GotoXY(1 + (i * 7) % 70, 1 + (i * 5) % 25);
                TextColor(static_cast<std::uint8_t>(1 + i % 15));
                if (i == 20) TextAttr = 0x9E;  // a blinking cell from here on
                Write(static_cast<std::uint8_t>('A' + i % 26));
                if (i == 30) GRAPHICS::SetColor(14, 63, 0, 0);
                Delay(35);
              }
            }),
            0);
  for (const auto& r : records) partial += r.lines < console::kPictureHeight;
  EXPECT_GT(checked, 140);
  EXPECT_GT(partial, 50) << "pictures sent as rows alone";
  for (const std::string& w : wrong) ADD_FAILURE() << w;
}

// Under Xvfb no GPU draws: the window draws itself and never loads a GL to find out.
TEST_F(WindowTest, SoftwareDrawingIsPickedWithoutLoadingAGl) {
  if (gl_before_) GTEST_SKIP() << "an earlier test in this process loaded a GL";
  EXPECT_EQ(fe_->drawn_with(), "software");
  EXPECT_FALSE(GlLoaded());
}

// At most one change of the program's a frame, and none held back without need: the
// first change after a quiet frame goes out when it is made, later ones in the same frame
// at the next frame start; a cursor blink leaves its frame quiet (frame 7 runs from 99.9
// to 114.1 ms, frame 8 to 128.4 ms).
TEST_F(WindowTest, FirstChangeAfterAQuietFrameShowsAtOnce) {
  auto frame_start = [](int k) { return k * vga::kFrameNs; };
  struct Case {
    const char* what;
    std::function<void()> body;
    std::vector<std::int64_t> shown_at;  // after the first picture, at 0
  };
  const Case cases[] = {
      {"a letter after a quiet stretch",
       [] {
         Delay(100);
         Write(static_cast<std::uint8_t>('a'));
         Delay(50);
       },
       {100'000'000}},
      {"a second letter in the same frame waits for the next frame start",
       [] {
         Delay(100);
         Write(static_cast<std::uint8_t>('a'));
         Delay(3);
         Write(static_cast<std::uint8_t>('b'));
         Delay(50);
       },
       {100'000'000, frame_start(8)}},
      {"letters in frames of their own each go at once",
       [] {
         Delay(100);
         Write(static_cast<std::uint8_t>('a'));
         Delay(20);
         Write(static_cast<std::uint8_t>('b'));
         Delay(50);
       },
       {100'000'000, 120'000'000}},
      {"a change right after a frame start's picture waits a frame",
       [] {
         Delay(100);
         Write(static_cast<std::uint8_t>('a'));
         Delay(3);
         Write(static_cast<std::uint8_t>('b'));
         Delay(12);  // 115 ms: frame 8 had its picture at its start
         Write(static_cast<std::uint8_t>('c'));
         Delay(50);
       },
       {100'000'000, frame_start(8), frame_start(9)}},
      {"a letter right after a cursor blink goes at once",
       [] {
         Delay(100);
         ShowCursor();
         Delay(15);  // 115 ms: the cursor went off at the start of frame 8
         Write(static_cast<std::uint8_t>('a'));
         Delay(5);
       },
       {100'000'000, frame_start(8), 115'000'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window::ScriptDriver driver(true);
    window::WindowFrontEnd fe(driver, font_);
    std::string err;
    ASSERT_TRUE(fe.Open(err)) << err;
    std::vector<std::int64_t> at;
    std::string mismatch;
    fe.on_present = [&](const vga::Machine& m, std::int64_t frame, const window::Shot& s) {
      at.push_back(driver.Now());
      if (mismatch.empty()) mismatch = Mismatch(s, Render(m, font_, frame));
    };
    EXPECT_EQ(console::Run(fe,
                           [&] {
                             HideCursor();
                             c.body();
                           }),
              0);
    ASSERT_FALSE(at.empty());
    EXPECT_EQ(at.front(), 0);
    EXPECT_EQ(std::vector<std::int64_t>(at.begin() + 1, at.end()), c.shown_at);
    EXPECT_EQ(mismatch, "");
  }
}

// When the run is over its last picture, the exit screen with its credits, stays in the
// window until a key or the close button; the exit code is the run's.
TEST_F(WindowTest, LastPictureStaysUntilAKeyOrTheCloseButton) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, SDL_Event>> events;
  };
  const SDL_Event shift = KeyDownEvent(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT);
  const Case cases[] = {
      {"a key", {{5000, Key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)}}},
      {"the close button", {{5000, window::QuitEvent()}}},
      {"a modifier alone is no key", {{2000, shift}, {5000, Key(SDL_SCANCODE_F1, SDLK_F1)}}},
      {"a key typed before the end does not count",
       {{50, Key(SDL_SCANCODE_DOWN, SDLK_DOWN)}, {5000, Key(SDL_SCANCODE_RETURN, SDLK_RETURN)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window::ScriptDriver driver(true);
    for (const auto& [ms, e] : c.events) driver.At(ms, e);
    window::WindowFrontEnd fe(driver, font_);
    std::string err;
    ASSERT_TRUE(fe.Open(err)) << err;
    window::Shot last;
    fe.on_present = [&](const vga::Machine&, std::int64_t, const window::Shot& s) { last = s; };
    std::int64_t ended = -1;
    bool shown_to_the_end = true;
    std::vector<std::uint32_t> picture;
    fe.on_frame = [&](const vga::Machine& m, std::int64_t frame) {
      if (ended < 0) return;
      shown_to_the_end = shown_to_the_end && fe.sdl_window() != nullptr &&
                         (SDL_GetWindowFlags(fe.sdl_window()) & SDL_WINDOW_HIDDEN) == 0;
      picture = Render(m, font_, frame);
    };
    const int code = window::RunInWindow(fe, [&] {
      HideCursor();
      Write("The end"_cp);
      Delay(100);
      ended = driver.Now();
      Halt(3);
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(ended, 100'000'000);
    EXPECT_NEAR(static_cast<double>(driver.Now()) / 1e6, 5000, 15);
    EXPECT_TRUE(shown_to_the_end);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(Mismatch(last, picture), "");
    EXPECT_EQ(fe.sdl_window(), nullptr) << "the window goes after the hold";
    EXPECT_EQ(driver.EventsLeft(), 0u);
  }
}

// With no key ever coming, the hold does not end by itself.
TEST_F(WindowTest, LastPictureWaitsForAKeyHoweverLong) {
  EXPECT_THROW(window::RunInWindow(*fe_, [] { Write("The end"_cp); }), console::ScriptRanOut);
}

// Byte 7 sounds a short beep like the PC speaker's through the first audio device, opened
// with the first bell; where none opens the bell is quiet and the run goes on.
TEST_F(WindowTest, BellBeepsWhereAudioOpensAndIsQuietWhereNot) {
  char path[] = "/tmp/tvx-bell-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Case {
    const char* driver;
    bool sounds;
  };
  for (const Case& c : {Case{"disk", true}, Case{"no-such-audio", false}}) {
    SCOPED_TRACE(c.driver);
    ::setenv("SDL_AUDIODRIVER", c.driver, 1);
    ::setenv("SDL_DISKAUDIOFILE", path, 1);
    auto fe = std::make_unique<window::WindowFrontEnd>(driver_, font_);
    std::string err;
    ASSERT_TRUE(fe->Open(err)) << err;
    bool audio_before = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = console::Run(*fe, [&] {
      audio_before = SDL_WasInit(SDL_INIT_AUDIO) != 0;
      // A bell while one sounds adds nothing, as on the speaker.
      Write(std::uint8_t{7});
      Write(std::uint8_t{7});
      Write(static_cast<std::uint8_t>('x'));
      Delay(10);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "");
    // The disk driver announces itself; otherwise nothing is said.
    if (!c.sounds) {
      EXPECT_EQ(errors, "");
    }
    EXPECT_FALSE(audio_before) << "no audio before the first bell";
    EXPECT_EQ(fe->machine.mem[0], 'x');
    EXPECT_EQ(fe->audio_device() != 0, c.sounds);
    if (!c.sounds) continue;
    // The disk driver writes in real time: wait for the beep to be out.
    for (int i = 0; i < 500 && SDL_GetQueuedAudioSize(fe->audio_device()) > 0; ++i) SDL_Delay(10);
    fe.reset();
    std::ifstream f(path, std::ios::binary);
    std::vector<std::int16_t> samples;
    std::int16_t v;
    while (f.read(reinterpret_cast<char*>(&v), sizeof v)) samples.push_back(v);
    std::size_t first = 0, last = samples.size();
    while (first < samples.size() && samples[first] == 0) ++first;
    while (last > first && samples[last - 1] == 0) --last;
    ASSERT_LT(first, last) << samples.size() << " samples, all silent";
    const double seconds = static_cast<double>(last - first) / window::kBellSampleRate;
    int turns = 0;
    for (std::size_t i = first + 1; i < last; ++i)
      turns += (samples[i] > 0) != (samples[i - 1] > 0);
    EXPECT_GE(seconds, 0.1);
    EXPECT_LE(seconds, 0.2) << "one beep, not two";
    const double hz = turns / 2.0 / seconds;
    EXPECT_GE(hz, 800);
    EXPECT_LE(hz, 900);
  }
  ::unsetenv("SDL_AUDIODRIVER");
  ::unsetenv("SDL_DISKAUDIOFILE");
  std::remove(path);
}

// Without a display the window says which one it tried and what SDL answered.
TEST(WindowDisplay, NoDisplayNamesTheOneTriedAndWhy) {
  std::string dead;
  for (int n = 250; dead.empty(); ++n)
    if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0)
      dead = ":" + std::to_string(n);
  struct Case {
    const char* display;
    const char* wayland;
    const char* video;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {dead.c_str(), nullptr, nullptr, {"DISPLAY=" + dead, "x11"}},
      {dead.c_str(), nullptr, "x11", {"DISPLAY=" + dead, "x11"}},
      {nullptr, "tvx-no-such-wayland", nullptr, {"WAYLAND_DISPLAY=tvx-no-such-wayland", "wayland"}},
      {nullptr, nullptr, nullptr, {"no display (DISPLAY and WAYLAND_DISPLAY are not set)"}},
  };
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return std::pair<std::string, bool>(v != nullptr ? v : "", v != nullptr);
  };
  const auto display = keep("DISPLAY"), wayland = keep("WAYLAND_DISPLAY"),
             video = keep("SDL_VIDEODRIVER");
  auto set = [](const char* name, const char* v) {
    if (v != nullptr)
      ::setenv(name, v, 1);
    else
      ::unsetenv(name);
  };
  console::Font font;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said.front());
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland);
    set("SDL_VIDEODRIVER", c.video);
    window::ScriptDriver driver(true);
    window::WindowFrontEnd fe(driver, font);
    std::string err;
    EXPECT_FALSE(fe.Open(err));
    for (const std::string& s : c.said) EXPECT_NE(err.find(s), std::string::npos) << err;
    if (c.display != nullptr || c.wayland != nullptr) {
      EXPECT_EQ(err.find("not set"), std::string::npos) << err;
    }
  }
  for (auto [name, v] : {std::pair{"DISPLAY", display}, std::pair{"WAYLAND_DISPLAY", wayland},
                         std::pair{"SDL_VIDEODRIVER", video}})
    set(name, v.second ? v.first.c_str() : nullptr);
}
