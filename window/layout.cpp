#include "window/layout.h"

#include <algorithm>
#include <cstring>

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

namespace {

// One scan line, each dot f times across.
template <int F>
void Widen(const std::uint32_t* s, std::uint32_t* d) {
  for (int x = 0; x < console::kPictureWidth; ++x, d += F)
    for (int k = 0; k < F; ++k) d[k] = s[x];
}

void Widen(const std::uint32_t* s, std::uint32_t* d, int f) {
  switch (f) {
    case 1:
      std::memcpy(d, s, sizeof(std::uint32_t) * console::kPictureWidth);
      return;
    case 2:
      return Widen<2>(s, d);
    case 3:
      return Widen<3>(s, d);
    case 4:
      return Widen<4>(s, d);
    default:
      for (int x = 0; x < console::kPictureWidth; ++x)
        for (int k = 0; k < f; ++k) *d++ = s[x];
  }
}

}  // namespace

console::Lines ScaleLines(const std::uint32_t* picture, int first, int last, const Rect& r,
                          std::uint32_t* out, int pitch) {
  constexpr int kW = console::kPictureWidth, kH = console::kPictureHeight;
  if (r.w <= 0 || r.h <= 0) return {};
  // Window row y of the rect shows scan line y * kH / r.h.
  const int top = (first * r.h + kH - 1) / kH, bottom = (last * r.h + kH - 1) / kH;
  const bool whole = r.w % kW == 0;
  const int f = r.w / kW;
  int line_before = -1;
  for (int y = top; y < bottom; ++y) {
    const int line = static_cast<int>(static_cast<std::int64_t>(y) * kH / r.h);
    std::uint32_t* d = out + static_cast<std::ptrdiff_t>(r.y + y) * pitch + r.x;
    if (line == line_before) {
      std::memcpy(d, d - pitch, sizeof(std::uint32_t) * static_cast<std::size_t>(r.w));
      continue;
    }
    line_before = line;
    const std::uint32_t* s = picture + static_cast<std::ptrdiff_t>(line) * kW;
    if (whole) {
      Widen(s, d, f);
    } else {
      for (int x = 0; x < r.w; ++x) d[x] = s[static_cast<std::int64_t>(x) * kW / r.w];
    }
  }
  return {r.y + top, r.y + bottom};
}

}  // namespace window
