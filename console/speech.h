// What a screen reader says of the screen, in plain words (console/words.h): each time the
// program has drawn what it asks and waits for a key, what is new since it last waited,
// once; and the whole of what it waits on, for whoever comes back to it.
#pragma once
#include <string>

#include "console/mirror.h"
#include "console/vga.h"

namespace console {

struct Spoken {
  // Empty when nothing is new. A new screen: its lines and what the program waits on. A
  // new field: the answer the box left shows ("Ticked."), then its question and what it
  // holds. The same field: what changed in it (the letter typed, else all it holds).
  std::string said;
  // The screen's lines and what the program waits on, in full.
  std::string whole;
};

class Speaker {
 public:
  // The program waits for a key.
  Spoken Waits(const vga::Machine& m);
  // The run is over: the lines of its last screen, said if the screen is new.
  Spoken Ended(const vga::Machine& m);

 private:
  // The answer the box waited on last shows now, where it was one.
  std::string Answered(const vga::Machine& m) const;

  int screen_ = -1;    // MirrorScreens() when it last waited
  int scrolled_ = 0;   // MirrorScrolledRows() then
  std::string lines_;  // the words of that screen's lines
  Focus last_;         // what it waited on
};

}  // namespace console
