// The serving loop of the front ends on a real clock: a wait sleeps until its deadline, a
// key or a frame, takes the input in and hands it to the keyboard, and shows the frames
// as the pacer has them. A front end plugs in how it takes input, how it sleeps and how
// it shows a picture.
#pragma once
#include <cstdint>

#include "console/frontend.h"
#include "console/pacer.h"

namespace console {

class ServedFrontEnd : public FrontEnd {
 public:
  void WaitUntil(std::int64_t t) override { Serve(t, false); }
  void WaitForKey() override { Serve(0, true); }
  void PollKeys(bool looking) override;

 protected:
  // Takes in the input that has arrived, without waiting, its keys through intake. poll:
  // also look for input no sleep has taken in (a poll of the program's).
  virtual void TakeInput(bool poll) = 0;
  // Sleeps until the absolute time wake (-1: as long as no input comes), or less when
  // input arrives.
  virtual void Sleep(std::int64_t wake) = 0;
  // The picture of frame goes out.
  virtual void Present(std::int64_t frame) = 0;

  // At a frame's start, before and after its picture, if any, has gone out.
  virtual void BeforeFrame(std::int64_t frame) { (void)frame; }
  virtual void AfterFrame(std::int64_t frame) { (void)frame; }
  // Looks at every frame start, a change or not.
  virtual bool EveryFrame() const { return false; }
  // A moment of the front end's own to be woken at (-1: none).
  virtual std::int64_t Deadline() { return -1; }
  // The program looks for a key and none waits; waiting: it will sleep for one.
  virtual void Starved(bool waiting) { (void)waiting; }
  // A keyboard flush: what has arrived but is not a key yet goes too.
  virtual void FlushInput() {}
  // The display has gone: waits end at once, and nothing more is shown.
  virtual bool Gone() const { return false; }

  // Shows the frame of now if it is due.
  void Look(std::int64_t now);
  bool KeyWaiting() const { return !machine.keys.empty() || machine.break_pending; }

  FramePacer pacer_;
  bool redraw_ = true;  // the front end wants its picture again

 private:
  void Serve(std::int64_t t, bool for_key);
};

}  // namespace console
