#include "window/layout.h"

#include <algorithm>

#include "console/render.h"

namespace window {

int DesktopFactor(int desktop_w, int desktop_h) {
  const int f = std::min(desktop_w / console::kPictureWidth,
                         (desktop_h - kFrameAllowance) / console::kPictureHeight);
  return std::max(f, 1);
}

Rect PictureRect(int w, int h) {
  constexpr int kW = console::kPictureWidth, kH = console::kPictureHeight;
  Rect r;
  const int f = std::min(w / kW, h / kH);
  if (f >= 1) {
    r.w = kW * f;
    r.h = kH * f;
  } else if (w * kH <= h * kW) {  // narrower than 9:5
    r.w = w;
    r.h = w * kH / kW;
  } else {
    r.h = h;
    r.w = h * kW / kH;
  }
  r.x = (w - r.w) / 2;
  r.y = (h - r.h) / 2;
  return r;
}

}  // namespace window
