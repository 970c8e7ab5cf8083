// The emulated VGA colour text machine (mode 3) the program runs on: text memory,
// the palette DAC and its ports, the CRT controller registers the program touches,
// the input status register on a 70 Hz frame clock, the cursor and the keyboard buffer.
#pragma once
#include <cstdint>
#include <deque>

namespace vga {

constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kMemSize = 32768;  // the text page at B800:0000
constexpr int kRowBytes = 160;

// One frame is 449 lines of 800 dots at 25.175 MHz: 14.268 ms, 70.086 Hz.
constexpr std::int64_t kFrameNs = 14268123;
constexpr std::int64_t kLineNs = 31778;
// Vertical retrace covers lines 412 and 413.
constexpr std::int64_t kRetraceStartNs = 412 * kLineNs;
constexpr std::int64_t kRetraceEndNs = 414 * kLineNs;
constexpr std::int64_t kVisibleNs = 400 * kLineNs;

// The sixteen text colours pick DAC entries through the attribute palette.
inline constexpr std::uint8_t kDefaultAttrPalette[16] = {0,  1,  2,  3,  4,  5,  20, 7,
                                                         56, 57, 58, 59, 60, 61, 62, 63};

// DAC entry i after a mode set: the EGA colours for 0..63, black above.
void DefaultDac(std::uint8_t dac[256][3]);

// A key as the BIOS buffer holds it: its character, and its scan code for keys
// without one (character 0).
struct Key {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
};

struct Machine {
  std::uint8_t mem[kMemSize];

  // Palette DAC and its port state.
  std::uint8_t dac[256][3];
  std::uint8_t pel_mask;
  std::uint8_t dac_write_index;
  std::uint8_t dac_read_index;
  std::uint8_t dac_component;  // 0..2, which component the next data access is
  bool dac_reading;            // last index write went to 3C7h
  std::uint8_t dac_latch[3];

  std::uint8_t attr_palette[16];
  bool blink_enabled;

  // CRT controller: index register and the registers 00h..18h.
  std::uint8_t crtc_index;
  std::uint8_t crtc[0x19];

  // Cursor as the BIOS cursor services set it (0-based cell).
  int cursor_x;
  int cursor_y;
  std::uint8_t cursor_start;  // CH of INT 10h AH=01h: bits 0..4 line, bit 5 off
  std::uint8_t cursor_end;    // CL

  std::deque<Key> keys;  // BIOS type-ahead buffer
  bool break_pending;    // Ctrl-Break seen, not yet acted on

  // Time of the start of frame 0 on the clock of the front end.
  std::int64_t origin_ns;
  // Bumped by everything that can change what the screen shows.
  std::uint64_t generation;
  // Counts machine operations, so a status read can tell it follows another one directly.
  std::uint64_t op_count;
  std::uint64_t last_status_op;
  std::uint8_t last_status;
};

// Power on in mode 3 at time origin.
void Reset(Machine& m, std::int64_t origin_ns);
// What a mode 3 set does: memory to 0720h, default palettes, preset row scan 0,
// cursor 0607h at the top-left.
void SetMode3(Machine& m);

std::uint8_t PresetRowScan(const Machine& m);

// Input status register 1 at time t: bit 3 vertical retrace, bit 0 any blanking.
std::uint8_t InputStatus(const Machine& m, std::int64_t t);
// The first moment after t at which bit 3 of the status changes.
std::int64_t NextRetraceEdge(const Machine& m, std::int64_t t);
// Start of the frame that follows t (frames start at origin + k * kFrameNs).
std::int64_t NextFrameStart(const Machine& m, std::int64_t t);
// Number of the frame being shown at t, and when frame number k starts.
std::int64_t FrameIndex(const Machine& m, std::int64_t t);
constexpr std::int64_t FrameStart(const Machine& m, std::int64_t k) {
  return m.origin_ns + k * kFrameNs;
}

// Blinking characters are shown 16 frames and hidden 16; the cursor blinks 8 and 8.
constexpr int kBlinkFrames = 16;
constexpr int kCursorBlinkFrames = 8;
// Whether frame k falls in the shown half of a blink of that many frames a half.
constexpr bool BlinkOn(std::int64_t k, int half) { return (k / half) % 2 == 0; }
// The first frame after k at which that blink turns.
constexpr std::int64_t NextBlinkTurn(std::int64_t k, int half) { return (k / half + 1) * half; }

// Port reads and writes other than the status register's polling, which the
// console services handle because it involves waiting.
std::uint8_t PortRead(Machine& m, std::uint16_t port, std::int64_t now);
void PortWrite(Machine& m, std::uint16_t port, std::uint8_t value);

// 24-bit colour of text colour c (0..15) through the attribute palette and the DAC.
std::uint32_t TextColourRgb(const Machine& m, int c);
// Text in attribute attr can be seen: its colour is not its background's.
bool TextShows(const Machine& m, std::uint8_t attr);
// 6-bit DAC component to 8 bits.
constexpr std::uint8_t Dac8(std::uint8_t v) {
  return static_cast<std::uint8_t>(((v & 63) << 2) | ((v & 63) >> 4));
}

}  // namespace vga
