// Where the 720x400 picture goes in the window: enlarged by a whole factor, so every
// dot of the VGA stays a square block of the same size, and centred.
#pragma once
#include <cstdint>

#include "console/render.h"

namespace window {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// Room left on the desktop for the window's title bar and frame.
constexpr int kFrameAllowance = 48;

// The factor of the first window: the largest that fits the usable desktop, at least 1.
int DesktopFactor(int desktop_w, int desktop_h);

// The picture inside an output of w x h pixels: the largest whole factor that fits;
// an output smaller than the picture gets it shrunk to fit, aspect kept.
Rect PictureRect(int w, int h);

// Puts the picture's scan lines first to last - 1, as drawn keeps them, enlarged to fill
// r with the nearest dot, into out: rows of pitch bytes, pixels of bytes bytes (1 to 4)
// whose value for text colour c is pixel[c]. Every dot with all; otherwise only the
// cells that show a colour drawn.changed marks on their line. Returns the rows of out
// that the lines take.
console::Lines ScaleDots(const console::Drawn& drawn, int first, int last, const Rect& r,
                         const std::uint32_t pixel[16], void* out, int pitch, int bytes, bool all);

}  // namespace window
