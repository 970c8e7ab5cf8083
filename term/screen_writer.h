// Brings the terminal from the picture it shows to a new one: only the cells whose
// emitted form differs are sent, with the fewest cursor moves and colour changes.
#pragma once
#include <array>
#include <cstddef>
#include <string>

#include "term/charset.h"
#include "term/colour.h"
#include "term/picture.h"

namespace term {

// Whether a terminal of this TERM, MLTERM (mlterm_version) set or not, shows an underline
// cursor. mlterm (MLTERM set, or TERM naming it) shows no cursor at all after an underline
// or bar shape (DECSCUSR 3 to 6), so a form field there would have none; a block it shows.
bool ShowsUnderlineCursor(const char* term_name, const char* mlterm_version);

class ScreenWriter {
 public:
  explicit ScreenWriter(ColourDepth depth, Charset charset = Charset::kUtf8)
      : depth_(depth), charset_(charset) {
    Invalidate();
  }

  ColourDepth depth() const { return depth_; }
  Charset charset() const { return charset_; }
  // A depth found out after start-up (the terminal's answer to the palette query).
  void SetDepth(ColourDepth depth) {
    depth_ = depth;
    Invalidate();
  }

  // The terminal's size. The picture is centred when it fits; otherwise a notice
  // asking for 80x25 takes its place until it fits again.
  void SetSize(int cols, int rows);
  bool fits() const { return fits_; }
  int left() const { return left_; }
  int top() const { return top_; }

  // A board terminal: the sixteen colours as ANSI-BBS sends them, SGR 0, 1 (bright),
  // 30-37 and 40-47 alone, which every one of them takes (some ignore 90-97 and 100-107).
  void SetBoardColours(bool on) {
    board_ = on;
    Invalidate();
  }

  // Whether the cursor's colour is set (OSC 12); not on a board terminal, which may take
  // control strings it does not know for text.
  void SetCursorColour(bool on) { cursor_colour_ = on; }

  // Whether the terminal shows an underline cursor; where it does not, the cursor goes
  // as a block whatever its shape.
  void SetUnderlineCursor(bool shown) { underline_ = shown; }

  // What the terminal shows is unknown (start-up, resize): redraw everything.
  void Invalidate();

  // Appends what brings the terminal to p; nothing when it already shows p. In the
  // palette mode the slots whose colour changed are set first, and the cells that show
  // them are sent again: not every terminal repaints what it shows on OSC 4.
  void Render(const Picture& p, std::string& out);

  int rows() const { return rows_; }

  // The terminal row (0-based) on which the shell's prompt comes back: below the picture,
  // and where no row is left below it, the row after the program's cursor if the picture
  // is blank from there on, so that nothing of it moves. rows() when it must scroll in.
  int RowBelowPicture() const;

  // Of the last Render: the cells sent, and the bytes of their glyphs alone.
  std::size_t cells_sent() const { return cells_sent_; }
  std::size_t glyph_bytes() const { return glyph_bytes_; }

  // Whether a cursor shape was ever sent (it is then reset when the run ends).
  bool shape_sent() const { return shape_sent_; }
  // Whether a cursor colour was ever sent (the same).
  bool cursor_colour_sent() const { return colour_sent_; }
  // Of the last Render: the bytes spent on cells sent again only because a slot they show
  // changed colour (the palette mode), for terminals that do not repaint on OSC 4.
  std::size_t repaint_bytes() const { return repaint_bytes_; }

 private:
  static constexpr Emitted kUnknown = 0xFFFFFFFEu;

  void MoveTo(int x, int y, std::string& out);  // terminal cell, 0-based
  void EmitCell(const Cell& c, std::string& out);
  std::size_t CellCost(const Cell& c, Emitted& fg, Emitted& bg) const;
  // The SGR parameters that bring the colours fg and bg to c's, which they become.
  void Colours(const Cell& c, Emitted& fg, Emitted& bg, std::string& sgr) const;
  void RenderNotice(std::string& out);

  ColourDepth depth_;
  Charset charset_;
  bool board_ = false;
  int cols_ = vga::kCols, rows_ = vga::kRows;
  bool fits_ = true;
  int left_ = 0, top_ = 0;

  std::array<std::uint32_t, 16> slots_{};  // what the terminal's slots hold, when slots_known_
  bool slots_known_ = false;
  bool cleared_ = false;  // the terminal has been cleared since the last Invalidate
  bool notice_shown_ = false;
  std::array<Cell, vga::kCols * vga::kRows> shown_;
  bool shown_valid_ = false;
  Cursor cursor_;  // as the terminal shows it
  bool cursor_known_ = false;
  bool shape_sent_ = false;
  CursorShape shape_ = CursorShape::kUnderline;
  bool underline_ = true;
  bool cursor_colour_ = true;
  bool colour_sent_ = false;
  bool colour_known_ = false;  // colour_ is what the terminal's cursor has
  std::uint32_t colour_ = 0;
  Emitted fg_ = kUnknown, bg_ = kUnknown;  // current SGR colours
  int at_x_ = -1, at_y_ = -1;              // terminal cursor position, -1 unknown

  std::size_t cells_sent_ = 0;
  std::size_t glyph_bytes_ = 0;
  std::size_t repaint_bytes_ = 0;
};

}  // namespace term
