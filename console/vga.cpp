/*
 * Models a VGA text screen as plain state in a Machine: Reset prepares it, port reads and writes
 * change it, and the colour functions read the result. Retrace timing is not stored but computed
 * from the caller's time and origin_ns. Port writes that change the mask, the DAC or a CRTC
 * register raise generation, as does setting the mode.
 */
#include "console/vga.h"

#include <cstring>

namespace vga {

void DefaultDac(std::uint8_t dac[256][3]) {
  std::memset(dac, 0, 256 * 3);
  for (int i = 0; i < 64; ++i) {
    // Bit hi adds 2Ah and bit lo 15h, so both give 3Fh, the 6-bit maximum. Entry 20 (010100b)
    // becomes 2Ah, 15h, 0: brown.
    auto gun = [i](int hi, int lo) {
      return static_cast<std::uint8_t>(((i >> hi) & 1) * 0x2A + ((i >> lo) & 1) * 0x15);
    };
    dac[i][0] = gun(2, 5);
    dac[i][1] = gun(1, 4);
    dac[i][2] = gun(0, 3);
  }
}

void SetMode3(Machine& m) {
  for (int i = 0; i < kMemSize; i += 2) {
    m.mem[i] = 0x20;
    m.mem[i + 1] = 0x07;
  }
  DefaultDac(m.dac);
  m.pel_mask = 0xFF;
  m.dac_write_index = m.dac_read_index = 0;
  m.dac_component = 0;
  m.dac_reading = false;
  std::memcpy(m.attr_palette, kDefaultAttrPalette, sizeof m.attr_palette);
  m.blink_enabled = true;
  std::memset(m.crtc, 0, sizeof m.crtc);
  m.crtc[0x09] = 0x4F;  // 16 scan lines a row
  m.crtc[0x0A] = 0x0D;  // the cursor as the BIOS scales 0607h for 16-line cells
  m.crtc[0x0B] = 0x0E;
  m.cursor_x = m.cursor_y = 0;
  m.cursor_start = 0x06;
  m.cursor_end = 0x07;
  ++m.generation;
}

// Generation is zeroed before SetMode3 raises it, so a reset machine starts at 1.
void Reset(Machine& m, std::int64_t origin_ns) {
  std::memset(static_cast<void*>(&m.mem), 0, sizeof m.mem);
  m.keys.clear();
  m.break_pending = false;
  m.origin_ns = origin_ns;
  m.generation = 0;
  m.op_count = 0;
  m.last_status_op = ~0ull;
  m.last_status = 0;
  m.crtc_index = 0;
  std::memset(m.dac_latch, 0, sizeof m.dac_latch);
  SetMode3(m);
}

std::uint8_t PresetRowScan(const Machine& m) { return m.crtc[0x08] & 0x1F; }

static std::int64_t InFrame(const Machine& m, std::int64_t t) {
  std::int64_t d = (t - m.origin_ns) % kFrameNs;
  // The remainder is negative for a time before the origin; adding a frame keeps the phase in
  // 0..kFrameNs-1.
  return d < 0 ? d + kFrameNs : d;
}

std::uint8_t InputStatus(const Machine& m, std::int64_t t) {
  std::int64_t f = InFrame(m, t);
  std::uint8_t s = 0;
  if (f >= kRetraceStartNs && f < kRetraceEndNs) s |= 0x08;
  // Blanking: below the 400 visible lines, and the last fifth of every line.
  if (f >= kVisibleNs || (f % kLineNs) >= kLineNs * 4 / 5) s |= 0x01;
  return s;
}

// The result is later than t even when t lies on an edge: at the start of retrace it is the end.
std::int64_t NextRetraceEdge(const Machine& m, std::int64_t t) {
  std::int64_t f = InFrame(m, t);
  std::int64_t base = t - f;
  if (f < kRetraceStartNs) return base + kRetraceStartNs;
  if (f < kRetraceEndNs) return base + kRetraceEndNs;
  return base + kFrameNs + kRetraceStartNs;
}

std::int64_t NextFrameStart(const Machine& m, std::int64_t t) {
  return t - InFrame(m, t) + kFrameNs;
}

std::int64_t FrameIndex(const Machine& m, std::int64_t t) {
  std::int64_t d = t - m.origin_ns;
  std::int64_t f = d / kFrameNs;
  // Division truncates toward zero, so this rounds down instead: 1 ns before the origin is frame
  // -1, not 0.
  return (d < 0 && d % kFrameNs != 0) ? f - 1 : f;
}

std::uint8_t PortRead(Machine& m, std::uint16_t port, std::int64_t now) {
  ++m.op_count;
  switch (port) {
    case 0x3C6:
      return m.pel_mask;
    case 0x3C7:
      return m.dac_reading ? 0x03 : 0x00;
    case 0x3C8:
      return m.dac_write_index;
    case 0x3C9: {
      std::uint8_t v = m.dac[m.dac_read_index][m.dac_component];
      // Reads and writes share dac_component, so switching direction in mid-colour needs a new
      // index through 3C7h or 3C8h, which restarts at red.
      if (++m.dac_component == 3) {
        m.dac_component = 0;
        ++m.dac_read_index;
      }
      return v;
    }
    case 0x3D4:
      return m.crtc_index;
    case 0x3D5:
      return m.crtc_index < sizeof m.crtc ? m.crtc[m.crtc_index] : 0xFF;
    case 0x3DA:
      return InputStatus(m, now);
    default:
      return 0xFF;
  }
}

void PortWrite(Machine& m, std::uint16_t port, std::uint8_t value) {
  ++m.op_count;
  switch (port) {
    case 0x3C6:
      m.pel_mask = value;
      ++m.generation;
      break;
    case 0x3C7:
      m.dac_read_index = value;
      m.dac_component = 0;
      m.dac_reading = true;
      break;
    case 0x3C8:
      m.dac_write_index = value;
      m.dac_component = 0;
      m.dac_reading = false;
      break;
    case 0x3C9:
      // Components wait in the latch until the third arrives, so a half-written colour never
      // reaches the DAC.
      m.dac_latch[m.dac_component] = value & 0x3F;
      if (++m.dac_component == 3) {
        m.dac_component = 0;
        std::memcpy(m.dac[m.dac_write_index], m.dac_latch, 3);
        ++m.dac_write_index;
        ++m.generation;
      }
      break;
    case 0x3D4:
      m.crtc_index = value;
      break;
    case 0x3D5:
      if (m.crtc_index < sizeof m.crtc) {
        m.crtc[m.crtc_index] = value;
        ++m.generation;
      }
      break;
    default:
      break;
  }
}

std::uint32_t TextColourRgb(const Machine& m, int c) {
  // The mask applies to the DAC index, after the attribute palette, so changing it can recolour
  // all text at once.
  const std::uint8_t* e = m.dac[m.attr_palette[c & 15] & m.pel_mask];
  return (std::uint32_t{Dac8(e[0])} << 16) | (std::uint32_t{Dac8(e[1])} << 8) | Dac8(e[2]);
}

bool TextShows(const Machine& m, std::uint8_t attr) {
  // With blinking on, bit 7 is no part of the background: F7h is 7 on 7 and hidden, but 7 on 15
  // with blinking off.
  const int bg = m.blink_enabled ? (attr >> 4) & 7 : attr >> 4;
  // Final colours are compared, since different indices can lead to the same RGB.
  return TextColourRgb(m, attr & 15) != TextColourRgb(m, bg);
}

}  // namespace vga
