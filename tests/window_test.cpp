// The window front end: the keys it makes of the window's events, where the picture
// goes, and, under a virtual X server of the test's own, the frames the window really
// shows while the program runs on a virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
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
#include "window/keys.h"
#include "window/layout.h"
#include "window/script.h"
#include "window/window_frontend.h"
#include "window/xvfb.h"

using window::KeyDownEvent;
using window::TextEvent;
using window::Typed;

namespace {

Typed Ch(int c) { return {{static_cast<std::uint8_t>(c), 0}, false}; }
Typed Ext(int scan) { return {{0, static_cast<std::uint8_t>(scan)}, false}; }
const Typed kBreak{{3, 0}, true};

std::string Show(const std::vector<Typed>& keys) {
  std::string s;
  for (const Typed& t : keys) {
    if (!s.empty()) s += ' ';
    s += t.is_break      ? std::string("BREAK")
         : t.key.ch != 0 ? std::to_string(t.key.ch)
                         : "0+" + std::to_string(t.key.scan);
  }
  return "[" + s + "]";
}

}  // namespace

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
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, render_driver_);
    fe_ = std::make_unique<window::WindowFrontEnd>(driver_, font_);
    ASSERT_TRUE(fe_->Open(err)) << err;
    fe_->on_present = [this](const vga::Machine&, std::int64_t frame, const window::Shot& s) {
      shot_ = s;
      presented_.push_back(frame);
    };
  }

  int Run(const std::function<void()>& body) { return console::Run(*fe_, body); }

  // "": what the window picks itself (under Xvfb, SDL's software renderer).
  const char* render_driver_ = "";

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
TEST_F(WindowTest, KeysTypedAheadAreAllKept) {
  std::string want;
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) {
      driver_.At(100, Key(SDL_SCANCODE_UP, SDLK_UP));
      want += std::string("\0H", 2);
    } else {
      const char c[2] = {static_cast<char>('a' + i % 26), 0};
      driver_.At(100,
                 KeyDownEvent(static_cast<SDL_Scancode>(SDL_SCANCODE_A + i % 26), SDLK_a + i % 26));
      driver_.At(100, TextEvent(c));
      want += c[0];
    }
  }
  std::string got;
  EXPECT_EQ(Run([&] {
              Delay(500);
              while (got.size() < want.size()) got += static_cast<char>(ReadKey());
            }),
            0);
  EXPECT_EQ(got, want);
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
