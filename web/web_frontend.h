// The front end that shows the machine on a page's canvas and feeds it the page's keys.
// The page's script (page.js) draws the pictures handed to it (at once where the
// canvas is handed over, else at its next animation frame) and calls back with the keys;
// waits sleep in the browser's event loop.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/font.h"
#include "console/keyboard.h"
#include "console/render.h"
#include "console/serve.h"
#include "console/speech.h"

namespace web {

struct Options {
  // Time moves only as the program waits, as on the headless front end, so that a run
  // shows the same frames as a headless run of the same keys.
  bool virtual_clock = false;
  // The run stands still for good at the start of this frame, its picture shown (-1: never).
  std::int64_t pause_frame = -1;
  // A look for a key with none there waits for one, as the headless front end hands out
  // its script (with the virtual clock: the run's frames then depend only on the keys).
  bool keys_on_demand = false;
};

class WebFrontEnd : public console::ServedFrontEnd {
 public:
  WebFrontEnd(const console::Font& font, const Options& options);

  std::int64_t Now() override;
  // On the virtual clock, frame by frame as the headless front end; else served.
  void WaitUntil(std::int64_t t) override;
  void WaitForKey() override;
  void PollKeys(bool looking) override;
  void Bell() override;
  void Finish(int exit_code) override;
  void Report(const std::string& text) override { report_ += text; }

  // From the page's key handlers, while the run sleeps. KeyDown is true when the press
  // is the program's (the page then keeps it from the browser).
  bool KeyDown(const console::KeyPress& press);
  void Type(std::string_view utf8);
  void Paste(std::string_view utf8);

  const std::string& report() const { return report_; }
  // Ready for another run on the same page.
  void Restart();

 private:
  void TakeInput(bool poll) override;
  void Sleep(std::int64_t wake) override;
  void Present(std::int64_t frame) override;
  void BeforeFrame(std::int64_t frame) override;
  std::int64_t Deadline() override;
  void Starved(bool waiting) override {
    (void)waiting;
    SetHungry(true);
  }
  void SetHungry(bool hungry);
  void TellCursor();
  // The screen's text to the page, and what is said of it; over: the run has ended.
  void ShowText(bool over);
  // Hands the page the rows that changed; always: tells it of the frame even if none did.
  void Present(std::int64_t frame, bool always);
  void StandStill(std::int64_t frame);

  const console::Font& font_;
  Options options_;
  std::int64_t now_ = 0;                        // the virtual clock
  std::vector<console::Typed> typed_, pasted_;  // from the page, not yet taken
  std::vector<std::uint32_t> picture_;
  console::Drawn drawn_;  // what picture_ was drawn from
  std::vector<std::uint8_t> rgba_;
  std::string report_;
  bool hungry_ = false;
  int cursor_top_ = -1;  // as the page was last told
  console::Speaker speaker_;
};

}  // namespace web
