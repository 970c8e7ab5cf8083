#include "console/crt.h"
#include "effects/effects.h"

namespace {
// Row 1 and row 2 of the text page.
std::uint8_t* Start() { return VideoMem(0x0000); }
std::uint8_t* Blick() { return VideoMem(0x00A0); }
}  // namespace

void vretrace() {
  while ((PortIn(0x3DA) & 8) == 0) {
  }
  while ((PortIn(0x3DA) & 8) != 0) {
  }
}

void VFine(std::uint8_t y) { PortWOut(0x3D4, static_cast<std::uint16_t>((y << 8) | 8)); }

void ScreenDown() {
  vretrace();
  VFine(0);
  Move(Blick(), Start(), 4160);
  for (std::uint8_t n = 0; n <= 15; ++n) {
    vretrace();
    VFine(n);
  }
}

void ShowCursor() {
  Registers regs{};
  regs.h.ah = 0x01;
  regs.x.cx = 0x0506;
  Intr(0x10, regs);
}

void HideCursor() {
  // Only CH is set; CL goes in as it happens to be.
  static Registers regs{};
  regs.h.ah = 0x01;
  regs.h.ch = 0x20;
  Intr(0x10, regs);
}

void flushkb() {
  Registers regs{};
  regs.x.ax = 0x0C00;
  MsDos(regs);
}
