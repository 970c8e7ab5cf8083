#include "web/web_frontend.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>

#include "console/blink.h"
#include "console/render.h"

// The bodies are JavaScript.
// clang-format off
// The page's side, in index.html: tvxPage.

// Sleeps ms milliseconds (for good when negative), or less when the page wakes the run
// for a key.
EM_ASYNC_JS(void, tvx_sleep, (double ms), {
  await new Promise((resolve) => {
    let timer = null;
    const done = () => {
      if (timer !== null) clearTimeout(timer);
      Module.tvxWake = null;
      resolve();
    };
    Module.tvxWake = done;
    if (ms >= 0) timer = setTimeout(done, ms);
  });
});

// Rows top to bottom (not included) of the picture, in RGBA.
EM_JS(void, tvx_show, (const std::uint8_t* rgba, int top, int bottom, double frame), {
  tvxPage.show(HEAPU8.subarray(rgba + top * 2880, rgba + bottom * 2880), top, bottom, frame);
});

EM_JS(void, tvx_hungry, (int hungry), { tvxPage.hungry = hungry !== 0; });

EM_JS(void, tvx_still, (double frame), { tvxPage.standingStill(frame); });

EM_JS(void, tvx_bell, (), { tvxPage.bell(); });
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
}

std::int64_t WebFrontEnd::Now() { return options_.virtual_clock ? now_ : PageNow(); }

void WebFrontEnd::Restart() {
  typed_.clear();
  report_.clear();
  hungry_ = false;
  checked_frame_ = -1;
  presented_ = false;
  presented_frame_ = -1;
}

bool WebFrontEnd::KeyDown(const console::KeyPress& press) {
  return console::PressedKeys(press, typed_);
}

void WebFrontEnd::Type(std::string_view utf8) { console::TypedKeys(utf8, typed_); }

void WebFrontEnd::Paste(std::string_view utf8) { console::PastedKeys(utf8, typed_); }

void WebFrontEnd::TakeKeys() {
  for (const console::Typed& t : typed_) {
    if (t.is_break)
      machine.break_pending = true;
    else
      machine.keys.push_back(t.key);
  }
  if (!typed_.empty()) SetHungry(false);
  typed_.clear();
}

void WebFrontEnd::SetHungry(bool hungry) {
  if (hungry == hungry_) return;
  hungry_ = hungry;
  tvx_hungry(hungry ? 1 : 0);
}

bool WebFrontEnd::Changed(std::int64_t frame) const {
  if (!presented_ || machine.generation != presented_generation_) return true;
  return blink_.Turned(frame);
}

std::int64_t WebFrontEnd::NextFrameWanted() const {
  std::int64_t next = -1;
  if (!presented_ || machine.generation != presented_generation_) {
    next = checked_frame_ + 1;
  } else {
    next = blink_.NextTurn(checked_frame_);
  }
  if (options_.pause_frame >= 0 && options_.pause_frame > checked_frame_ &&
      (next < 0 || options_.pause_frame < next))
    next = options_.pause_frame;
  return next < 0 ? -1 : vga::FrameStart(machine, next);
}

// Only the frame now due is looked at: after a tab the browser held back, the run goes
// on from the present frame, without the ones it slept through.
void WebFrontEnd::CheckFrame(std::int64_t now) {
  if (now < machine.origin_ns) return;
  const std::int64_t frame = vga::FrameIndex(machine, now);
  if (frame <= checked_frame_) {
    // On the page's clock a change made since this frame was looked at is shown at
    // once, without a wake at the next frame's start, when the frame has no picture yet.
    if (!options_.virtual_clock && frame > presented_frame_ && Changed(frame)) Present(frame);
    return;
  }
  checked_frame_ = frame;
  if (options_.pause_frame >= 0 && frame >= options_.pause_frame) StandStill(frame);
  if (Changed(frame)) Present(frame);
}

void WebFrontEnd::StandStill(std::int64_t frame) {
  Present(frame, true);
  tvx_still(static_cast<double>(frame));
  for (;;) tvx_sleep(-1);
}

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
  presented_ = true;
  presented_frame_ = frame;
  presented_generation_ = machine.generation;
  blink_.Shown(machine, frame);
}

void WebFrontEnd::Serve(std::int64_t t, bool for_key) {
  if (options_.virtual_clock) {
    // Frame by frame up to t, giving the page a turn at each (a virtual run would
    // otherwise never let it draw); a key wait waits for the page.
    for (;;) {
      TakeKeys();
      if (for_key) {
        if (!machine.keys.empty() || machine.break_pending) return;
        SetHungry(true);
        tvx_sleep(-1);
        continue;
      }
      const std::int64_t f = vga::NextFrameStart(machine, now_);
      if (f > t) break;
      now_ = f;
      CheckFrame(f);
      tvx_sleep(0);
    }
    if (t > now_) now_ = t;
    return;
  }
  for (;;) {
    TakeKeys();
    const std::int64_t now = PageNow();
    CheckFrame(now);
    if (for_key) {
      if (!machine.keys.empty() || machine.break_pending) return;
      SetHungry(true);
    } else if (now >= t) {
      return;
    }
    std::int64_t wake = for_key ? -1 : t;
    const std::int64_t frame_at = NextFrameWanted();
    if (frame_at >= 0 && (wake < 0 || frame_at < wake)) wake = frame_at;
    // Timers fire on whole milliseconds; waking early would only sleep again.
    tvx_sleep(wake < 0 ? -1.0 : std::ceil(static_cast<double>(wake - now) / 1e6));
  }
}

void WebFrontEnd::WaitUntil(std::int64_t t) { Serve(t, false); }

void WebFrontEnd::WaitForKey() { Serve(0, true); }

void WebFrontEnd::PollKeys(bool looking) {
  TakeKeys();
  if (looking && machine.keys.empty() && !machine.break_pending) SetHungry(true);
  CheckFrame(Now());
}

void WebFrontEnd::Bell() { tvx_bell(); }

void WebFrontEnd::Finish(int exit_code) {
  (void)exit_code;
  // What the program drew last stays on the canvas, shown by a frame yet or not.
  const std::int64_t frame = vga::FrameIndex(machine, Now());
  if (Changed(frame)) Present(frame);
  SetHungry(false);
}

}  // namespace web
