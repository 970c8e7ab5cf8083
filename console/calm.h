// Reduced motion, done by the console's clock and screen alone: the program runs the
// same routines in the same order, but a fade, a sweep or a roll has no time to be seen,
// and what it animates while it waits for a key comes to rest.
//
// - A retrace wait, and a wait shorter than a frame, return at once: the machine's frame
//   clock is put forward by the time skipped, so the program sees that time go by.
//   Only the effects wait so (the fades and rolls on the retrace, the sweeps for 2 ms);
//   a wait of a frame or more, such as the loop that waits for a key, still sleeps.
// - Once the program has looked for a key and found none on a screen, it is waiting:
//   a write that moves text or hides it (text in its own background) is kept off the
//   screen from then on, and one that only recolours text (a blink) from 5 s after the
//   wait began, unless it answers a key. The screen the program wrote is kept aside and
//   put back when reduced motion is turned off; a new screen ends the wait.
#pragma once
#include <cstdint>

#include "console/frontend.h"

namespace console {

// A blink stops this long after the wait began.
constexpr std::int64_t kCalmBlinkNs = 5'000'000'000;

// A run begins: nothing is waiting.
void CalmStart();
// The wait to t is to be skipped; then the clock has been put forward and the moment the
// program is to take as t is returned. Otherwise -1.
std::int64_t CalmSkip(FrontEnd& fe, std::int64_t t, bool retrace);
// The program looked for a key (KeyPressed): got says whether one was there.
void CalmLooked(FrontEnd& fe, bool got);
// A new screen (a whole-page copy, a mode set): the wait is over.
void CalmNewScreen();
// Whether the write of n bytes at the cursor in attr is kept off the screen.
bool CalmHolds(FrontEnd& fe, const std::uint8_t* bytes, int n, std::uint8_t attr);
// A cell as the program wrote it, shown or kept off the screen.
void CalmWrote(int offset, std::uint8_t ch, std::uint8_t attr);

}  // namespace console
