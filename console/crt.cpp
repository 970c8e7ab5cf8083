#include "console/crt.h"

#include <cstring>

#include "console/calm.h"
#include "console/crt_internal.h"
#include "console/mirror.h"
#include "console/run.h"

std::uint8_t TextAttr = 0x07;
std::uint16_t LastMode = CO80;

namespace {

// Scan code of the last extended key, handed out by the next ReadKey.
std::uint8_t g_scan_code = 0;
// Attribute under the cursor at start-up, which a mode reset brings back.
std::uint8_t g_start_attr = 0x07;
// Deadline of the last timed wait: the next one counts from it, so time spent
// drawing between two waits does not stretch the program's pace.
std::int64_t g_pace = 0;
bool g_pace_valid = false;
constexpr std::int64_t kPaceSlackNs = vga::kFrameNs;
// See console::AnswersUnwritten.
bool g_unwritten = false;

vga::Machine& M() { return console::Current().machine; }

bool CursorShown(const vga::Machine& m) { return (m.cursor_start & 0x20) == 0; }

void Touch() {
  auto& m = M();
  ++m.op_count;
  ++m.generation;
}

void ScrollUp() {
  auto& m = M();
  console::CalmNewScreen();
  std::memmove(m.mem, m.mem + vga::kRowBytes, vga::kRowBytes * (vga::kRows - 1));
  std::uint8_t* last = m.mem + vga::kRowBytes * (vga::kRows - 1);
  for (int i = 0; i < vga::kCols; ++i) {
    last[2 * i] = ' ';
    last[2 * i + 1] = TextAttr;
  }
}

// hold: the cell is kept off the screen (console/calm.h); the cursor moves all the same.
void PutByte(std::uint8_t c, bool hold = false) {
  auto& m = M();
  switch (c) {
    case 7:
      console::Current().Bell();
      return;
    case 8:
      if (m.cursor_x > 0) --m.cursor_x;
      return;
    case 10:
      if (++m.cursor_y >= vga::kRows) {
        m.cursor_y = vga::kRows - 1;
        ScrollUp();
      }
      return;
    case 13:
      m.cursor_x = 0;
      return;
    default:
      break;
  }
  const int offset = vga::kRowBytes * m.cursor_y + 2 * m.cursor_x;
  if (!hold) {
    m.mem[offset] = c;
    m.mem[offset + 1] = TextAttr;
  }
  console::CalmWrote(offset, c, TextAttr);
  console::MirrorWrote(m, m.cursor_x, m.cursor_y, TextAttr);
  if (++m.cursor_x >= vga::kCols) {
    m.cursor_x = 0;
    if (++m.cursor_y >= vga::kRows) {
      m.cursor_y = vga::kRows - 1;
      ScrollUp();
    }
  }
}

// A timed wait to the absolute moment t; returns the moment to take as t. retrace: a
// wait for the display's retrace.
std::int64_t WaitTo(std::int64_t t, bool retrace) {
  auto& fe = console::Current();
  const std::int64_t skipped = console::CalmSkip(fe, t, retrace);
  if (skipped >= 0)
    t = skipped;
  else
    fe.WaitUntil(t);
  g_pace = t;
  g_pace_valid = true;
  return t;
}

// Cursor shape given in 8-line form, as a cursor-emulating BIOS fits it to 16-line cells:
// a two-line cursor stays two lines thick and ends where the scaled end line ends.
void SetCursorShape(std::uint8_t start, std::uint8_t end) {
  auto& m = M();
  m.cursor_start = start;
  m.cursor_end = end;
  std::uint8_t s = start, e = end;
  if ((start & 0x20) == 0 && (start & 0x1F) < 8 && (end & 0x1F) < 8) {
    int sl = start & 0x1F, el = end & 0x1F;
    if (el == sl + 1) {
      el = 2 * el + 1;
      sl = el - 1;
    } else {
      sl = 2 * sl;
      el = 2 * el + 1;
    }
    s = static_cast<std::uint8_t>(sl);
    e = static_cast<std::uint8_t>(el);
  }
  m.crtc[0x0A] = s;
  m.crtc[0x0B] = e;
  Touch();
}

}  // namespace

namespace console {

void CrtInit() {
  auto& m = M();
  g_scan_code = 0;
  g_pace = 0;
  g_pace_valid = false;
  g_unwritten = false;
  console::CalmStart();
  console::MirrorStart();
  LastMode = CO80;
  g_start_attr = m.mem[vga::kRowBytes * m.cursor_y + 2 * m.cursor_x + 1];
  TextAttr = g_start_attr;
}

void CheckBreak() {
  auto& m = M();
  if (!m.break_pending) return;
  m.break_pending = false;
  m.keys.clear();
  g_scan_code = 0;
  throw RunEnd{255, "^C\r\n"};
}

void AnswersDone() { g_unwritten = false; }

bool AnswersUnwritten() { return g_unwritten; }

}  // namespace console

void GotoXY(int x, int y) {
  if (x < 1 || x > vga::kCols || y < 1 || y > vga::kRows) return;
  auto& m = M();
  m.cursor_x = x - 1;
  m.cursor_y = y - 1;
  Touch();
}

int WhereX() { return M().cursor_x + 1; }
int WhereY() { return M().cursor_y + 1; }

void TextColor(int c) {
  int a = (c & 0x0F) | (TextAttr & 0x70);
  if (c > 15) a |= 0x80;
  TextAttr = static_cast<std::uint8_t>(a);
}

void TextBackground(int c) {
  TextAttr = static_cast<std::uint8_t>(((c << 4) & 0x70) | (TextAttr & 0x8F));
}

void Write(const Str255& s) {
  console::CheckBreak();
  const bool hold = console::CalmHolds(console::Current(), s.ch, s.len, TextAttr);
  for (int k = 1; k <= s.len; ++k) PutByte(s[k], hold);
  Touch();
}

void Write(std::uint8_t c) {
  console::CheckBreak();
  PutByte(c, console::CalmHolds(console::Current(), &c, 1, TextAttr));
  Touch();
}

std::uint8_t ReadKey() {
  console::CheckBreak();
  if (g_scan_code != 0) {
    std::uint8_t s = g_scan_code;
    g_scan_code = 0;
    return s;
  }
  auto& m = M();
  while (m.keys.empty()) {
    console::Current().WaitForKey();
    console::CheckBreak();
  }
  vga::Key k = m.keys.front();
  m.keys.pop_front();
  if (CursorShown(m)) g_unwritten = true;
  if (k.ch == 0) g_scan_code = k.scan;
  return k.ch;
}

bool KeyPressed() {
  console::CheckBreak();
  auto& m = M();
  if (!CursorShown(m)) g_unwritten = false;
  if (g_scan_code != 0) return true;
  if (m.keys.empty()) {
    console::Current().PollKeys(true);
    console::CheckBreak();
  }
  console::CalmLooked(console::Current(), !m.keys.empty());
  return !m.keys.empty();
}

void Delay(int ms) {
  auto& fe = console::Current();
  std::int64_t now = fe.Now();
  std::int64_t base = (g_pace_valid && now - g_pace < kPaceSlackNs) ? g_pace : now;
  WaitTo(base + std::int64_t{ms} * 1000000, false);
}

void TextMode(std::uint16_t mode) {
  console::CalmNewScreen();
  console::MirrorNewScreen();
  vga::SetMode3(M());
  LastMode = mode;
  TextAttr = g_start_attr & 0x7F;
}

std::uint8_t UpCase(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c;
}

std::uint8_t PortIn(std::uint16_t port) {
  auto& fe = console::Current();
  auto& m = fe.machine;
  if (port != 0x3DA) return vga::PortRead(m, port, fe.Now());
  // A read straight after a read that saw the same retrace bit is a polling loop:
  // sleep to the moment the bit changes and answer as of that moment.
  std::int64_t now = fe.Now();
  std::uint8_t s = vga::InputStatus(m, now);
  if (m.last_status_op == m.op_count && ((s ^ m.last_status) & 0x08) == 0) {
    s = vga::InputStatus(m, WaitTo(vga::NextRetraceEdge(m, now), true));
  }
  m.last_status = s;
  m.last_status_op = ++m.op_count;
  return s;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  auto& m = M();
  // A palette fade with the cursor hidden is a change of screen, which ends a form.
  if (port == 0x3C9 && !CursorShown(m)) g_unwritten = false;
  vga::PortWrite(m, port, value);
}

void PortWOut(std::uint16_t port, std::uint16_t value) {
  PortOut(port, static_cast<std::uint8_t>(value & 0xFF));
  PortOut(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

std::uint8_t* VideoMem(std::size_t offset) {
  Touch();
  return M().mem + offset;
}

void Move(const void* source, void* dest, std::size_t count) {
  auto& m = M();
  const auto* to = static_cast<const std::uint8_t*>(dest);
  if (to >= m.mem && to < m.mem + vga::kMemSize) {
    console::CalmNewScreen();
    // Screen memory moved within itself is the same screen rolled, not a new one.
    const auto* from = static_cast<const std::uint8_t*>(source);
    if (from > to && from < m.mem + vga::kMemSize)
      console::MirrorScrolled(static_cast<int>((from - to) / vga::kRowBytes));
    else
      console::MirrorNewScreen();
  }
  std::memmove(dest, source, count);
  Touch();
}

void Intr(std::uint8_t number, Registers& regs) {
  if (number == 0x10 && regs.h.ah == 0x01) SetCursorShape(regs.h.ch, regs.h.cl);
}

void MsDos(Registers& regs) {
  if (regs.h.ah == 0x0C) {
    // Flush the type-ahead buffer; what the front end has already received counts as typed.
    console::Current().PollKeys(false);
    M().keys.clear();
    ++M().op_count;
  }
}

void Halt(int code) { throw console::RunEnd{code, ""}; }

void RunError(int code, std::uint16_t segment, std::uint16_t offset) {
  throw console::RunEnd{code, console::RunErrorReport(code, segment, offset)};
}
