/*
 * Fades the palette through the DAC ports: FadeOut saves entries 1 to 255 in three shared arrays
 * before stepping them down, and FadeIn climbs back to those values; both fades leave entry 0
 * alone.
 */
#include "graphics/graphics.h"

#include "console/crt.h"

namespace GRAPHICS {

std::array<std::uint8_t, 256> ddt, dd, d;

void ZeroState() {
  ddt.fill(0);
  dd.fill(0);
  d.fill(0);
}

void SetColor(std::uint8_t color, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  PortOut(0x3C8, color);
  PortOut(0x3C9, red);
  PortOut(0x3C9, green);
  PortOut(0x3C9, blue);
}

void GetPal(std::uint8_t ColorNo, std::uint8_t& R, std::uint8_t& G, std::uint8_t& B) {
  PortOut(0x3C7, ColorNo);
  R = PortIn(0x3C9);
  G = PortIn(0x3C9);
  B = PortIn(0x3C9);
}

// Sitting out a retrace already under way first makes back-to-back calls wait for separate frames.
void WRetrace() {
  while ((PortIn(0x3DA) & 8) != 0) {
  }
  while ((PortIn(0x3DA) & 8) == 0) {
  }
}

void FadeOut() {
  std::uint8_t Tmp[4];
  for (int loop2 = 1; loop2 <= 255; ++loop2) {
    auto e = static_cast<std::uint8_t>(loop2);
    GetPal(e, ddt[e], dd[e], d[e]);
  }
  // Components are 6 bits wide, so even 63 reaches 0 in pass 63 and 64 passes suffice.
  for (std::int16_t loop1 = 1; loop1 <= 64; ++loop1) {
    WRetrace();
    for (std::int16_t loop2 = 1; loop2 <= 255; ++loop2) {
      auto e = static_cast<std::uint8_t>(loop2);
      GetPal(e, Tmp[1], Tmp[2], Tmp[3]);
      if (Tmp[1] > 0) --Tmp[1];
      if (Tmp[2] > 0) --Tmp[2];
      if (Tmp[3] > 0) --Tmp[3];
      SetColor(e, Tmp[1], Tmp[2], Tmp[3]);
    }
  }
}

void FadeIn() {
  std::uint8_t Tmp[4];
  for (std::int16_t loop1 = 1; loop1 <= 64; ++loop1) {
    WRetrace();
    for (std::int16_t loop2 = 1; loop2 <= 255; ++loop2) {
      auto e = static_cast<std::uint8_t>(loop2);
      GetPal(e, Tmp[1], Tmp[2], Tmp[3]);
      // A saved 20 climbs from 0 in 20 passes, then holds.
      if (ddt[e] > Tmp[1]) ++Tmp[1];
      if (dd[e] > Tmp[2]) ++Tmp[2];
      if (d[e] > Tmp[3]) ++Tmp[3];
      SetColor(e, Tmp[1], Tmp[2], Tmp[3]);
    }
  }
}

}  // namespace GRAPHICS
