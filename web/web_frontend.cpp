#include "web/web_frontend.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>

#include "console/blink.h"
#include "console/mirror.h"
#include "console/render.h"

// The bodies are JavaScript.
// clang-format off
// The page's side, in page.js: tvxPage.

// Sleeps ms milliseconds (for good when negative), or less when the page wakes the run
// for a key. A sleep of 0 is a turn of the page's event loop, through a message: a
// timer would be held back to 4 ms once timers nest.
EM_ASYNC_JS(void, tvx_sleep, (double ms), {
  await new Promise((resolve) => {
    let timer = null;
    const done = () => {
      if (timer !== null) clearTimeout(timer);
      Module.tvxWake = null;
      resolve();
    };
    Module.tvxWake = done;
    if (ms === 0) {
      if (!Module.tvxTurn) Module.tvxTurn = new MessageChannel();
      Module.tvxTurn.port1.onmessage = () => { if (Module.tvxWake === done) done(); };
      Module.tvxTurn.port2.postMessage(0);
    } else if (ms > 0) {
      timer = setTimeout(done, ms);
    }
  });
});

// Rows top to bottom (not included) of the picture, in RGBA.
EM_JS(void, tvx_show, (const std::uint8_t* rgba, int top, int bottom, double frame), {
  tvxPage.show(HEAPU8.subarray(rgba + top * 2880, rgba + bottom * 2880), top, bottom, frame);
});

EM_JS(void, tvx_hungry, (int hungry), { tvxPage.hungry = hungry !== 0; });

// The top dot line of the shown text cursor's cell on the picture; -1: none shown.
EM_JS(void, tvx_cursor, (int top), { tvxPage.cursorAt(top); });

// The page's side in access.js: tvxAccess.
EM_JS(void, tvx_text, (const char* rows, const char* said, const char* whole, int over), {
  if (typeof tvxAccess === "object")
    tvxAccess.show(UTF8ToString(rows), UTF8ToString(said), UTF8ToString(whole), over !== 0);
});

EM_JS(void, tvx_still, (double frame), { tvxPage.standingStill(frame); });

EM_JS(void, tvx_bell, (double hz, double seconds), { tvxPage.bell(hz, seconds); });
// clang-format on

namespace web {

namespace {

std::int64_t PageNow() { return static_cast<std::int64_t>(emscripten_get_now() * 1e6); }

}  // namespace

WebFrontEnd::WebFrontEnd(const console::Font& font, const Options& options)
    : font_(font),
      options_(options),
      picture_(static_cast<std::size_t>(console::kPictureWidth) * console::kPictureHeight),
      rgba_(picture_.size() * 4) {
  vga::Reset(machine, Now());
  pacer_.starts_only = options_.virtual_clock;
  redraw_ = false;  // the canvas keeps what it was given
}

std::int64_t WebFrontEnd::Now() { return options_.virtual_clock ? now_ : PageNow(); }

void WebFrontEnd::Restart() {
  typed_.clear();
  pasted_.clear();
  report_.clear();
  hungry_ = false;
  cursor_top_ = -1;
  speaker_ = console::Speaker{};
  // Powered on again before the next run takes input.
  vga::Reset(machine, Now());
  intake.Flush(machine);
  pacer_ = console::FramePacer{};
  pacer_.starts_only = options_.virtual_clock;
  redraw_ = false;
}

bool WebFrontEnd::KeyDown(const console::KeyPress& press) {
  return console::PressedKeys(press, typed_);
}

void WebFrontEnd::Type(std::string_view utf8) { console::TypedKeys(utf8, typed_); }

void WebFrontEnd::Paste(std::string_view utf8) {
  // After the keys typed before it.
  for (const console::Typed& t : typed_) intake.Type(machine, t);
  typed_.clear();
  console::PastedKeys(utf8, pasted_);
}

void WebFrontEnd::TakeInput(bool poll) {
  (void)poll;  // what the page has typed is here already
  for (const console::Typed& t : typed_) intake.Type(machine, t);
  for (const console::Typed& t : pasted_) intake.Paste(machine, t);
  if (!typed_.empty() || !pasted_.empty()) SetHungry(false);
  typed_.clear();
  pasted_.clear();
}

void WebFrontEnd::SetHungry(bool hungry) {
  if (hungry == hungry_) return;
  hungry_ = hungry;
  // The program has drawn what it asks and waits: the page's text is read now, not at
  // every step of what moves meanwhile.
  if (hungry) {
    ShowText(false);
    TellCursor();
  }
  tvx_hungry(hungry ? 1 : 0);
}

void WebFrontEnd::ShowText(bool over) {
  const std::string rows = console::MirrorRows(machine);
  const console::Spoken s = over ? speaker_.Ended(machine) : speaker_.Waits(machine);
  tvx_text(rows.c_str(), s.said.c_str(), s.whole.c_str(), over ? 1 : 0);
}

std::int64_t WebFrontEnd::Deadline() {
  const std::int64_t pause = options_.pause_frame;
  return pause >= 0 && pause > pacer_.checked_frame() ? vga::FrameStart(machine, pause) : -1;
}

// Only the frame now due is looked at: after a tab the browser held back, the run goes
// on from the present frame, without the ones it slept through.
void WebFrontEnd::BeforeFrame(std::int64_t frame) {
  if (options_.pause_frame >= 0 && frame >= options_.pause_frame) StandStill(frame);
}

void WebFrontEnd::Sleep(std::int64_t wake) {
  if (wake < 0) return tvx_sleep(-1);
  // Timers fire on whole milliseconds; waking early would only sleep again. A moment
  // already past is no sleep at all, never one for good.
  tvx_sleep(std::max(0.0, std::ceil(static_cast<double>(wake - PageNow()) / 1e6)));
}

void WebFrontEnd::StandStill(std::int64_t frame) {
  Present(frame, true);
  tvx_still(static_cast<double>(frame));
  for (;;) tvx_sleep(-1);
}

void WebFrontEnd::Present(std::int64_t frame) { Present(frame, false); }

void WebFrontEnd::Present(std::int64_t frame, bool always) {
  // Only the rows that changed since the last picture are drawn and go over to the canvas.
  const console::Lines band =
      console::RenderChanges(machine, font_, frame, picture_.data(), drawn_);
  constexpr int w = console::kPictureWidth;
  const int top = band.first, bottom = band.last;
  if (!band.empty()) {
    std::uint8_t* p = &rgba_[static_cast<std::size_t>(top) * w * 4];
    for (std::size_t i = static_cast<std::size_t>(top) * w;
         i < static_cast<std::size_t>(bottom) * w; ++i) {
      const std::uint32_t c = picture_[i];
      p[0] = static_cast<std::uint8_t>(c >> 16);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c);
      p[3] = 255;
      p += 4;
    }
  }
  if (top < bottom || always)
    tvx_show(rgba_.data(), top, std::max(top, bottom), static_cast<double>(frame));
  pacer_.Shown(machine, frame);
  if (top < bottom) pacer_.Drew();
  TellCursor();
}

// Where the cursor is, for the page to keep the field typed in view.
void WebFrontEnd::TellCursor() {
  const int cursor = console::CursorShown(machine)
                         ? machine.cursor_y * console::kCellHeight - vga::PresetRowScan(machine)
                         : -1;
  if (cursor == cursor_top_) return;
  cursor_top_ = cursor;
  tvx_cursor(cursor);
}

// Time moves frame by frame up to t, giving the page a turn at each (a virtual run would
// otherwise never let it draw); a key wait waits for the page, and time stands.
void WebFrontEnd::WaitUntil(std::int64_t t) {
  if (!options_.virtual_clock) return ServedFrontEnd::WaitUntil(t);
  for (;;) {
    TakeInput(false);
    intake.Refill(machine);
    const std::int64_t f = vga::NextFrameStart(machine, now_);
    if (f > t) break;
    now_ = f;
    Look(f);
    tvx_sleep(0);
  }
  if (t > now_) now_ = t;
}

void WebFrontEnd::WaitForKey() {
  if (!options_.virtual_clock) return ServedFrontEnd::WaitForKey();
  for (;;) {
    TakeInput(false);
    intake.Refill(machine);
    if (KeyWaiting()) return;
    SetHungry(true);
    tvx_sleep(-1);
  }
}

// With keys on demand a look that finds none waits for one, as a headless run is handed
// its script: the run's frames then follow from the keys alone.
void WebFrontEnd::PollKeys(bool looking) {
  if (looking && options_.keys_on_demand) {
    TakeInput(true);
    intake.Refill(machine);
    if (!KeyWaiting()) return WaitForKey();
  }
  ServedFrontEnd::PollKeys(looking);
}

void WebFrontEnd::Bell() { tvx_bell(console::kBellHz, console::kBellMs / 1000.0); }

void WebFrontEnd::Finish(int exit_code) {
  (void)exit_code;
  // What the program drew last stays on the canvas, shown by a frame yet or not.
  const std::int64_t frame = vga::FrameIndex(machine, Now());
  if (pacer_.Changed(machine, frame)) Present(frame);
  SetHungry(false);
  ShowText(true);
}

}  // namespace web
