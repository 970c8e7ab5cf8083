/*
 * Compares each wanted cell with a copy of what the terminal shows and writes escape sequences for
 * the differences. Render gathers the output of MoveTo and EmitCell in a body, so that hiding the
 * cursor can go before it and the final cursor state after it. The copy, the SGR colours and the
 * position are beliefs about the terminal: code that writes to it must keep them true or mark them
 * unknown, as Invalidate does. When the picture does not fit, RenderNotice takes over.
 */
#include "term/screen_writer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "term/glyphs.h"

namespace term {

namespace {

std::size_t Digits(int v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

void AppendCup(std::string& out, int x, int y) {
  out += "\x1b[";
  AppendInt(out, static_cast<unsigned>(y + 1));
  out += ';';
  AppendInt(out, static_cast<unsigned>(x + 1));
  out += 'H';
}

}  // namespace

bool ShowsUnderlineCursor(const char* term_name, const char* mlterm_version) {
  if (mlterm_version != nullptr && *mlterm_version != '\0') return false;
  return term_name == nullptr || std::strncmp(term_name, "mlterm", 6) != 0;
}

// The margins round down: 100x30 gives left_ 10 and top_ 2, the odd row falling below the picture.
void ScreenWriter::SetSize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  fits_ = cols >= vga::kCols && rows >= vga::kRows;
  left_ = fits_ ? (cols - vga::kCols) / 2 : 0;
  top_ = fits_ ? (rows - vga::kRows) / 2 : 0;
  Invalidate();
}

void ScreenWriter::Invalidate() {
  // Also after a suspend: the terminal got its own colours back meanwhile.
  slots_known_ = false;
  cleared_ = false;
  notice_shown_ = false;
  shown_valid_ = false;
  cursor_known_ = false;
  colour_known_ = false;
  fg_ = bg_ = kUnknown;
  at_x_ = at_y_ = -1;
}

// An unknown position (-1) matches no target and leads to the absolute move. Rightward on the same
// row the move is relative, a count of 1 left out: from column 10 to 15 it is ESC[5C, to 11 ESC[C.
void ScreenWriter::MoveTo(int x, int y, std::string& out) {
  if (y == at_y_ && x == at_x_) return;
  if (y == at_y_ && at_x_ >= 0 && x > at_x_) {
    out += "\x1b[";
    if (x - at_x_ > 1) AppendInt(out, static_cast<unsigned>(x - at_x_));
    out += 'C';
  } else {
    AppendCup(out, x, y);
  }
  at_x_ = x;
  at_y_ = y;
}

// fg and bg are parameters so that CellCost can try on copies what EmitCell does to the members. A
// blank's kAnyColour leaves the foreground alone.
void ScreenWriter::Colours(const Cell& c, Emitted& fg, Emitted& bg, std::string& sgr) const {
  bool set_fg = c.fg != kAnyColour && c.fg != fg;
  bool set_bg = c.bg != bg;
  if (!set_fg && !set_bg) return;
  if (board_) {
    // ANSI as board terminals take it: both colours from a reset, bright as bold. A bright
    // background (which the program never shows) goes as its dark colour.
    Emitted f = c.fg != kAnyColour ? c.fg : fg != kUnknown ? fg : 7;
    // The reset drops bold, which 30 to 37 would leave on, but both colours with it, so both are
    // sent even when one changed: fg 12 on bg 1 gives 0;1;34;41.
    sgr += f >= 8 ? "0;1;" : "0;";
    AppendInt(sgr, 30 + (f & 7));
    sgr += ';';
    AppendInt(sgr, 40 + (c.bg & 7));
    fg = f;
    bg = c.bg;
    return;
  }
  if (set_fg) AppendSgrColour(sgr, depth_, false, c.fg);
  if (set_bg) {
    if (set_fg) sgr += ';';
    AppendSgrColour(sgr, depth_, true, c.bg);
  }
  if (set_fg) fg = c.fg;
  if (set_bg) bg = c.bg;
}

// The 3 is ESC, [ and m. fg and bg move on to c's colours, so a run of cells is priced in
// sequence.
std::size_t ScreenWriter::CellCost(const Cell& c, Emitted& fg, Emitted& bg) const {
  std::string sgr;
  Colours(c, fg, bg, sgr);
  return (sgr.empty() ? 0 : sgr.size() + 3) + Glyph(charset_, c.glyph).size();
}

void ScreenWriter::EmitCell(const Cell& c, std::string& out) {
  std::string sgr;
  Colours(c, fg_, bg_, sgr);
  if (!sgr.empty()) {
    out += "\x1b[";
    out += sgr;
    out += 'm';
  }
  out += Glyph(charset_, c.glyph);
  // Autowrap is off, so the cursor stays on the last column; it is simplest to
  // forget where it is there.
  if (++at_x_ >= cols_) at_x_ = -1;
}

void ScreenWriter::RenderNotice(std::string& out) {
  // With both dropped, the first Render that fits clears the notice and sends the whole picture.
  shown_valid_ = false;
  cleared_ = false;
  if (notice_shown_) return;
  notice_shown_ = true;
  std::string text = "Please make the terminal at least 80x25 (it is ";
  AppendInt(text, static_cast<unsigned>(cols_));
  text += 'x';
  AppendInt(text, static_cast<unsigned>(rows_));
  text += ')';
  if (static_cast<int>(text.size()) > cols_)
    text.resize(static_cast<std::size_t>(std::max(cols_, 0)));
  out += "\x1b[0m\x1b[?25l\x1b[2J";
  AppendCup(out, (cols_ - static_cast<int>(text.size())) / 2, rows_ / 2);
  out += text;
  fg_ = bg_ = kUnknown;
  at_x_ = at_y_ = -1;
  cursor_.visible = false;
  cursor_known_ = true;
}

void ScreenWriter::Render(const Picture& p, std::string& out) {
  cells_sent_ = 0;
  glyph_bytes_ = 0;
  repaint_bytes_ = 0;
  if (!fits_) {
    RenderNotice(out);
    return;
  }
  unsigned changed = 0;  // slots whose colour changed, one bit each
  if (depth_ == ColourDepth::kPalette) {
    for (int slot = 0; slot < 16; ++slot) {
      auto k = static_cast<std::size_t>(slot);
      if (slots_known_ && slots_[k] == p.slots[k]) continue;
      AppendPaletteSet(out, slot, p.slots[k]);
      slots_[k] = p.slots[k];
      changed |= 1u << slot;
    }
    slots_known_ = true;
  }
  auto shows_changed = [changed](const Cell& c) {
    return ((changed >> c.bg) & 1) != 0 || (c.fg != kAnyColour && ((changed >> c.fg) & 1) != 0);
  };
  std::string body;
  // shown_valid_ is false whenever cleared_ is, so every cell follows a clear. The SGR reset comes
  // first because many terminals erase in the current background.
  if (!cleared_) {
    body += "\x1b[0m\x1b[2J";
    cleared_ = true;
    fg_ = bg_ = kUnknown;
    at_x_ = at_y_ = -1;
  }
  for (int y = 0; y < vga::kRows; ++y) {
    for (int x = 0; x < vga::kCols; ++x) {
      const Cell& want = p.at(x, y);
      Cell& have = shown_[static_cast<std::size_t>(y * vga::kCols + x)];
      const bool repaint = shown_valid_ && have == want;
      // changed is tested first: outside the palette mode it is 0 and a colour need not be a slot
      // number, so shifting by it could be undefined.
      if (repaint && (changed == 0 || !shows_changed(want))) continue;
      const std::size_t size_before = body.size();
      int tx = left_ + x, ty = top_ + y;
      // The cells between were passed over as unchanged, so p holds what they show. Two one-byte
      // glyphs in the current colours cost 2 bytes against 4 for ESC[2C and are sent again, which
      // leaves MoveTo nothing to do. Left of left_ the index k would be negative.
      if (ty == at_y_ && at_x_ >= left_ && at_x_ < tx) {
        // A short stretch of unchanged cells can cost less to send again than to jump.
        Emitted f = fg_, b = bg_;
        std::size_t again = 0;
        for (int k = at_x_ - left_; k < x; ++k) again += CellCost(p.at(k, y), f, b);
        std::size_t jump = 3 + (tx - at_x_ > 1 ? Digits(tx - at_x_) : 0);
        if (again <= jump)
          for (int k = at_x_ - left_; k < x; ++k) EmitCell(p.at(k, y), body);
      }
      MoveTo(tx, ty, body);
      EmitCell(want, body);
      have = want;
      ++cells_sent_;
      glyph_bytes_ += Glyph(charset_, want.glyph).size();
      if (repaint) repaint_bytes_ += body.size() - size_before;
    }
  }
  shown_valid_ = true;

  const Cursor& want = p.cursor;
  const bool drew = !body.empty();
  if (drew && (!cursor_known_ || cursor_.visible)) {
    // No cursor flickering across the screen while the cells go out.
    out += "\x1b[?25l";
    // Makes the end of Render show the cursor again if it is wanted.
    cursor_.visible = false;
  }
  out += body;
  if (want.visible) {
    MoveTo(left_ + want.x, top_ + want.y, out);
    const CursorShape shape = underline_ ? want.shape : CursorShape::kBlock;
    if (!shape_sent_ || shape_ != shape) {
      out += shape == CursorShape::kBlock ? "\x1b[1 q" : "\x1b[3 q";
      shape_sent_ = true;
      shape_ = shape;
    }
    // The terminal's own cursor colour may be its text colour: black on a light theme,
    // unseen on the program's black cells.
    if (cursor_colour_ && (!colour_known_ || colour_ != want.colour)) {
      AppendCursorColour(out, want.colour);
      colour_sent_ = colour_known_ = true;
      colour_ = want.colour;
    }
    if (!cursor_known_ || !cursor_.visible) out += "\x1b[?25h";
  } else if (!cursor_known_ || cursor_.visible) {
    out += "\x1b[?25l";
  }
  cursor_ = want;
  cursor_known_ = true;
}

// At 30 rows top_ is 2 and the answer 27. At exactly 25 rows, with the cursor on row 10 and rows
// 11 to 24 blank, it is 11. Blank means the glyph alone, whatever the background.
int ScreenWriter::RowBelowPicture() const {
  if (!fits_) return rows_;
  if (top_ + vga::kRows < rows_) return top_ + vga::kRows;
  const int y = cursor_.y + 1;
  if (!shown_valid_ || !cursor_known_ || y < 1 || y >= vga::kRows) return rows_;
  for (int k = y * vga::kCols; k < vga::kCols * vga::kRows; ++k)
    if (shown_[static_cast<std::size_t>(k)].glyph != 0x20) return rows_;
  return top_ + y;
}

}  // namespace term
