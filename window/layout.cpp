/*
 * Works out where the picture goes in a window and writes its dots there in the display's own
 * pixel format. The rectangle from PictureRect is what ScaleDots fills; ScaleDots picks a pixel
 * type by size and leaves the work to Scale, which handles whole factors and uneven sizes
 * separately. Nothing is kept between calls, so a partial update relies on the output still
 * holding the picture drawn before.
 */
#include "window/layout.h"

#include <algorithm>
#include <cstring>

#include "console/render.h"

namespace window {

// On a 1920x1080 desktop the width allows 1920 / 720 = 2 and the height (1080 - 48) / 400 = 2, so
// the factor is 2. A desktop too small for the picture would give 0, which is raised to 1.
int DesktopFactor(int desktop_w, int desktop_h) {
  const int f = std::min(desktop_w / console::kPictureWidth,
                         (desktop_h - kFrameAllowance) / console::kPictureHeight);
  return std::max(f, 1);
}

Rect PictureRect(int w, int h) {
  constexpr int kW = console::kPictureWidth, kH = console::kPictureHeight;
  Rect r;
  // An output of 1600x1000 gives factor 2, a picture of 1440x800 at x 80, y 100.
  const int f = std::min(w / kW, h / kH);
  if (f >= 1) {
    r.w = kW * f;
    r.h = kH * f;
  } else if (w * kH <= h * kW) {  // narrower than 9:5
    // The full width is used and the height follows: 360x400 gives 360x200 at y 100.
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

// A pixel three bytes wide, in the order the display keeps it.
struct Pixel3 {
  std::uint8_t b[3];
};

template <typename P>
P PixelOf(std::uint32_t v) {
  return static_cast<P>(v);
}

// The low three bytes in the machine's byte order: 0x112233 is stored as 33 22 11 on a
// little-endian machine.
template <>
Pixel3 PixelOf<Pixel3>(std::uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return {{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
           static_cast<std::uint8_t>(v)}};
#else
  return {{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
           static_cast<std::uint8_t>(v >> 16)}};
#endif
}

// Dots, each F times across.
template <int F, typename P>
void Widen(const std::uint8_t* s, int n, P* d, const P* pixel) {
  for (int x = 0; x < n; ++x, d += F) {
    const P p = pixel[s[x]];
    for (int k = 0; k < F; ++k) d[k] = p;
  }
}

// The usual factors go to copies with a fixed inner loop; larger ones count at run time. Either
// way n * f pixels are written.
template <typename P>
void Widen(const std::uint8_t* s, int n, P* d, const P* pixel, int f) {
  switch (f) {
    case 1:
      return Widen<1>(s, n, d, pixel);
    case 2:
      return Widen<2>(s, n, d, pixel);
    case 3:
      return Widen<3>(s, n, d, pixel);
    case 4:
      return Widen<4>(s, n, d, pixel);
    default:
      for (int x = 0; x < n; ++x)
        for (int k = 0; k < f; ++k) *d++ = pixel[s[x]];
  }
}

template <typename P>
console::Lines Scale(const console::Drawn& drawn, int first, int last, const Rect& r,
                     const std::uint32_t* colour, std::uint8_t* out, int pitch, bool all) {
  constexpr int kW = console::kPictureWidth, kH = console::kPictureHeight;
  constexpr int kCell = console::kCellWidth;
  P pixel[16];
  for (int c = 0; c < 16; ++c) pixel[c] = PixelOf<P>(colour[c]);
  // Window row y of the rect shows scan line y * kH / r.h.
  const int top = (first * r.h + kH - 1) / kH, bottom = (last * r.h + kH - 1) / kH;
  // A width below 720 is never whole, so the factor 0 it gives is not used.
  const bool whole = r.w % kW == 0;
  const int f = r.w / kW;
  const std::size_t row_bytes = sizeof(P) * static_cast<std::size_t>(r.w);
  int copy_of = -1;  // the line the row above holds whole
  for (int y = top; y < bottom; ++y) {
    const int line = static_cast<int>(static_cast<std::int64_t>(y) * kH / r.h);
    // One bit for each of the 16 text colours; all bits set means the whole line is drawn.
    const unsigned changed = all ? 0xFFFF : drawn.changed[line];
    if (changed == 0) continue;
    std::uint8_t* row = out + static_cast<std::ptrdiff_t>(r.y + y) * pitch;
    P* d = reinterpret_cast<P*>(row) + r.x;
    const std::uint8_t* s = drawn.dots.data() + static_cast<std::ptrdiff_t>(line) * kW;
    const std::uint16_t* cells =
        drawn.cell_colours.data() + static_cast<std::ptrdiff_t>(line) * console::kPictureColumns;
    if (changed == 0xFFFF) {
      if (line == copy_of) {
        // Rows showing the same line follow each other, so the row above is already complete.
        std::memcpy(d, reinterpret_cast<P*>(row - pitch) + r.x, row_bytes);
        continue;
      }
      copy_of = line;
      if (whole) {
        Widen(s, kW, d, pixel, f);
      } else {
        for (int x = 0; x < r.w; ++x) d[x] = pixel[s[static_cast<std::int64_t>(x) * kW / r.w]];
      }
      continue;
    }
    // A colour change leaves the cells of the other colours, mostly the black ground,
    // unwritten: no store into the display's memory for them.
    copy_of = -1;
    // Skipped cells keep what out held before.
    if (whole) {
      for (int col = 0; col < console::kPictureColumns; ++col)
        if ((cells[col] & changed) != 0)
          Widen(s + col * kCell, kCell, d + col * kCell * f, pixel, f);
    } else {
      for (int x = 0; x < r.w; ++x) {
        const auto dot = static_cast<int>(static_cast<std::int64_t>(x) * kW / r.w);
        if ((cells[dot / kCell] & changed) != 0) d[x] = pixel[s[dot]];
      }
    }
  }
  // Covers the whole range in rows of out, including rows skipped as unchanged.
  return {r.y + top, r.y + bottom};
}

}  // namespace

console::Lines ScaleDots(const console::Drawn& drawn, int first, int last, const Rect& r,
                         const std::uint32_t pixel[16], void* out, int pitch, int bytes, bool all) {
  // An empty rectangle, as a window of no size gives, must stop here: Scale divides by both sides.
  if (r.w <= 0 || r.h <= 0) return {};
  auto* o = static_cast<std::uint8_t*>(out);
  switch (bytes) {
    case 1:
      return Scale<std::uint8_t>(drawn, first, last, r, pixel, o, pitch, all);
    case 2:
      return Scale<std::uint16_t>(drawn, first, last, r, pixel, o, pitch, all);
    case 3:
      return Scale<Pixel3>(drawn, first, last, r, pixel, o, pitch, all);
    case 4:
      return Scale<std::uint32_t>(drawn, first, last, r, pixel, o, pitch, all);
    default:
      return {};
  }
}

}  // namespace window
