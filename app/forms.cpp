// The two application forms: the personal-data page, the coder and board pages, and the
// completion that writes the application file and shows the closing screen.
#include <array>
#include <cstddef>

#include "app/globals.h"
#include "app/items.h"
#include "app/layout.h"
#include "app/record.h"
#include "console/crt.h"
#include "edit2/edit2.h"
#include "effects/effects.h"
#include "graphics/graphics.h"
#include "screens/screens.h"

using Edit2::GetString;
using GRAPHICS::FadeIn;
using GRAPHICS::FadeOut;
using layout::width;

namespace {

constexpr std::uint8_t dot = 250;   // "·", the empty box and the field fill
constexpr std::uint8_t tick = 251;  // "√"

// { Type a field at (x, y) }
void field(int x, int y, std::uint8_t width, Str255& s) {
  GotoXY(x, y);
  GetString(width, s, dot);
}

// { Type the new-user password: kept as typed, shown as stars }
void secret(int x, int y, std::uint8_t width, Str255& s) {
  GotoXY(x, y);
  GetString(width, s, dot, '*');
}

bool answered(std::uint8_t flag) {
  return flag == 'N' || flag == 'Y' || flag == 'n' || flag == 'y';
}

// { Yes/no question: every key is echoed in the box until it is N, Y, n or y.
//   on_box: the cursor waits on the box, otherwise beside it }
void yesno(int x, int y, std::uint8_t& flag, bool on_box) {
  do {
    GotoXY(x, y);
    Write(dot);
    if (on_box) GotoXY(x, y);
    flag = ReadKey();
    GotoXY(x, y);
    Write(flag);
  } while (!answered(flag));
}

// { Coder tick box: any key answers it; Space ticks it, Enter leaves it empty }
void tickbox(int x, int y, std::uint8_t& flag) {
  GotoXY(x, y);
  Write(dot);
  flag = ReadKey();
  if (flag == ' ') {
    GotoXY(x, y);
    Write(tick);
    flag = 'Y';
  }
  if (flag == 13) flag = 0;
}

// { Board tick box: only Enter and Space answer it }
void hqbox(int x, int y, std::uint8_t& flag) {
  do {
    GotoXY(x, y);
    Write(dot);
    flag = ReadKey();
  } while (flag != 13 && flag != ' ');
  if (flag == 13) {
    flag = 0;
    GotoXY(x, y);
    Write(dot);
  }
  if (flag == ' ') {
    flag = 'Y';
    GotoXY(x, y);
    Write(tick);
  }
}

// { Personal-data page, the same in both forms but for the image; false when the handle
//   came back empty and the application is off }
bool personal_data(void (*display)()) {
  FadeOut();
  display();
  FadeIn();
  flash(6, 13, "WHαT'z THy αL¡αS ?¿? [·······················]  SHφRt αL¡αS ?¿? [···]  "_cp);
  flashrev(4, 14, "  RεαL NαMε ?¿?        [·······················]"_cp);
  flash(6, 15, "CuRRεnT αFf¡Lz ?¿?   [··············································]  "_cp);
  flashrev(4, 16, "  THy FuNCt¡φN THεRε ?¿? [······················]"_cp);
  flash(6, 17, "B¡RtHDαTε mm/dd/yy   [··-··-··]  "_cp);
  flashrev(4, 18, "  Vφ¡Cε PHφNε ?¿?      [·······················]"_cp);
  flash(6, 19, "αND YαR DαTα ?¿?     [·······················]  "_cp);
  flashrev(4, 20, "  αDdRεSSεz            [··············································"_cp);
  flash(6, 21, "{SNα¡L/ε-Mα¡L/F¡Dφ}   ··············································  "_cp);
  flashrev(4, 22, "                        ··············································]"_cp);
  flash(6, 23, "C¡Ty / CφuNTRy ?¿?   [·······················]  "_cp);
  flashrev(4, 24, "  YεαRz BBS-¡NG ?¿?    [··]"_cp);
  ShowCursor();
  TextColor(15);
  flushkb();
  field(28, 13, width(layout::personal, "alias"), app.alias);
  if (Length(app.alias) == 0) return false;
  field(71, 13, width(layout::personal, "short"), app.short_);
  field(28, 14, width(layout::personal, "real_name"), app.real_name);
  field(28, 15, width(layout::personal, "affilz"), app.affilz);
  field(30, 16, width(layout::personal, "fonction"), app.fonction);
  field(28, 17, width(layout::personal, "birthdate1"), app.birthdate1);
  field(31, 17, width(layout::personal, "birthdate2"), app.birthdate2);
  field(34, 17, width(layout::personal, "birthdate3"), app.birthdate3);
  field(28, 18, width(layout::personal, "voice"), app.voice);
  field(28, 19, width(layout::personal, "data"), app.data);
  field(28, 20, width(layout::personal, "address1"), app.address1);
  field(28, 21, width(layout::personal, "address2"), app.address2);
  field(28, 22, width(layout::personal, "address3"), app.address3);
  field(28, 23, width(layout::personal, "city"), app.city);
  field(28, 24, width(layout::personal, "bbsing"), app.bbsing);
  return true;
}

// { Roll the finished page up by n rows }
void roll(int n) {
  HideCursor();
  for (int k = 0; k < n; ++k) ScreenDown();
}

// { The labels of the board's nodes, numbers and new-user password, on both page twos }
void board_labels() {
  flash(6, 23, "Nφdε [··] NuMBα(z) ?¿? [·····················  "_cp);
  flashrev(4, 24, "                          ·····················]"_cp);
  flash(6, 25, "NuP ?¿?                [·····················]  "_cp);
}

// { The board's nodes, numbers and new-user password, as wide on both forms }
static_assert(width(layout::coder_pages, "node") == width(layout::board_pages, "node") &&
              width(layout::coder_pages, "numba1") == width(layout::board_pages, "numba1") &&
              width(layout::coder_pages, "numba2") == width(layout::board_pages, "numba2") &&
              width(layout::coder_pages, "nup") == width(layout::board_pages, "nup"));
void board_fields() {
  field(12, 23, width(layout::board_pages, "node"), app.node);
  field(30, 23, width(layout::board_pages, "numba1"), app.numba1);
  field(30, 24, width(layout::board_pages, "numba2"), app.numba2);
  secret(30, 25, width(layout::board_pages, "nup"), app.nup);
}

// { Coder pages two and three: sysop and board, then the languages }
void coder_pages() {
  roll(5);
  flash(6, 21, "αRε THφu SysOp ?¿?   [·]  "_cp);
  flashrev(4, 22, "  NαMε φF Dα BbS ?¿?   [·······················]"_cp);
  board_labels();
  ShowCursor();
  TextColor(15);
  flushkb();
  yesno(28, 21, app.sysop, true);
  if (app.sysop == 'y' || app.sysop == 'Y') {
    field(28, 22, width(layout::coder_pages, "nameBBS"), app.nameBBS);
    board_fields();
  }

  roll(6);
  flash(6, 21, "YεαRz φF PRφGRαMM¡N' εXPεR¡εNcε ?¿? [··]  "_cp);
  flashrev(4, 22, "  WH¡Ch LαNGuαGε D'Yα uSε ?¿? [·] αSM [·] TP"_cp);
  flash(6, 23, "                            [·] C++ [·] φTHεR [····················]  "_cp);
  flashrev(4, 24, "  D'Yα HαVε αNy εXPεR¡εNCε ¡n DφφR PRφGRαMM¡n' ?¿? [·]"_cp);
  ShowCursor();
  flushkb();
  TextColor(15);
  field(43, 21, width(layout::coder_pages, "yearsprogexp"), app.yearsprogexp);
  tickbox(35, 22, app.assem);
  tickbox(43, 22, app.tp);
  tickbox(35, 23, app.c);
  // The other-language box keeps its key only in ch; the file shows it through `other`.
  GotoXY(43, 23);
  Write(dot);
  ch = ReadKey();
  if (ch == ' ') {
    GotoXY(43, 23);
    Write(tick);
    field(53, 23, width(layout::coder_pages, "other"), app.other);
  }
  yesno(56, 24, app.progexp, false);
}

// { Board pages two and three: what it applies as and its numbers, then its networks }
void board_pages() {
  roll(5);
  flash(6, 21, "αPPly αZ [·] hQ [·] d¡STRφ  "_cp);
  flashrev(4, 22, "  NαMε φF YαR BφαRd ?¿? [·······················]"_cp);
  board_labels();
  ShowCursor();
  flushkb();
  TextColor(15);
  hqbox(16, 21, app.hq);
  hqbox(23, 21, app.distro);
  field(29, 22, width(layout::board_pages, "nameBBS"), app.nameBBS);
  board_fields();

  roll(6);
  flash(6, 21, "HφW LφNG HαZ ¡T BεεN αCT¡Vε ?¿? [··]  "_cp);
  flashrev(4, 22, "  ¡z ¡t RuNN¡N' 24/24 ?¿? [·]"_cp);
  flash(6, 23, "BφαRd αFf¡Lz ?¿?     [·······················]  "_cp);
  flashrev(4, 24, "  SuPPφRtεd NεtWφRkZ   [··············································]"_cp);
  ShowCursor();
  flushkb();
  TextColor(15);
  field(39, 21, width(layout::board_pages, "yearsactive"), app.yearsactive);
  yesno(31, 22, app.allday, false);
  field(28, 23, width(layout::board_pages, "boardaffilz"), app.boardaffilz);
  field(28, 24, width(layout::board_pages, "netz"), app.netz);
}

// { The board's fields are asked of a coder only when a sysop }
bool sysop_asked() { return app.sysop == 'y' || app.sysop == 'Y'; }
// { The other language is asked only when its box got Space, whose key ch still holds }
bool other_asked() { return ch == ' '; }

// { One line of the application file: a text of the record or one of its flags. A text
//   that this application did not ask is written empty: the record still holds an earlier
//   applicant's answer there, their board's password among them }
struct Line {
  Str255 apprecord::*text;
  std::uint8_t apprecord::*flag;
  bool (*asked)();
};
constexpr Line T(Str255 apprecord::*text, bool (*asked)() = nullptr) {
  return {text, nullptr, asked};
}
constexpr Line F(std::uint8_t apprecord::*flag) { return {nullptr, flag, nullptr}; }

// The personal data in record order, then the answers in the order the pages ask them.
constexpr std::array<Line, 27> coder_lines = {
    T(&apprecord::alias),                 // 1
    T(&apprecord::short_),                // 2
    T(&apprecord::real_name),             // 3
    T(&apprecord::affilz),                // 4
    T(&apprecord::fonction),              // 5
    T(&apprecord::birthdate1),            // 6
    T(&apprecord::birthdate2),            // 7
    T(&apprecord::birthdate3),            // 8
    T(&apprecord::voice),                 // 9
    T(&apprecord::data),                  // 10
    T(&apprecord::address1),              // 11
    T(&apprecord::address2),              // 12
    T(&apprecord::address3),              // 13
    T(&apprecord::city),                  // 14
    T(&apprecord::bbsing),                // 15
    F(&apprecord::sysop),                 // 16
    T(&apprecord::nameBBS, sysop_asked),  // 17
    T(&apprecord::node, sysop_asked),     // 18
    T(&apprecord::numba1, sysop_asked),   // 19
    T(&apprecord::numba2, sysop_asked),   // 20
    T(&apprecord::nup, sysop_asked),      // 21
    T(&apprecord::yearsprogexp),          // 22
    F(&apprecord::assem),                 // 23
    F(&apprecord::tp),                    // 24
    F(&apprecord::c),                     // 25
    T(&apprecord::other, other_asked),    // 26
    F(&apprecord::progexp),               // 27
};

constexpr std::array<Line, 26> board_lines = {
    T(&apprecord::alias),        // 1
    T(&apprecord::short_),       // 2
    T(&apprecord::real_name),    // 3
    T(&apprecord::affilz),       // 4
    T(&apprecord::fonction),     // 5
    T(&apprecord::birthdate1),   // 6
    T(&apprecord::birthdate2),   // 7
    T(&apprecord::birthdate3),   // 8
    T(&apprecord::voice),        // 9
    T(&apprecord::data),         // 10
    T(&apprecord::address1),     // 11
    T(&apprecord::address2),     // 12
    T(&apprecord::address3),     // 13
    T(&apprecord::city),         // 14
    T(&apprecord::bbsing),       // 15
    F(&apprecord::hq),           // 16
    F(&apprecord::distro),       // 17
    T(&apprecord::nameBBS),      // 18
    T(&apprecord::node),         // 19
    T(&apprecord::numba1),       // 20
    T(&apprecord::numba2),       // 21
    T(&apprecord::nup),          // 22
    T(&apprecord::yearsactive),  // 23
    F(&apprecord::allday),       // 24
    T(&apprecord::boardaffilz),  // 25
    T(&apprecord::netz),         // 26
};

// { The lines are the file's as the layout has them: a text where it has a text }
template <std::size_t N>
constexpr bool follows(const std::array<Line, N>& lines, const std::array<layout::Line, N>& file) {
  for (std::size_t i = 0; i < N; ++i)
    if ((lines[i].text != nullptr) != (file[i].kind == layout::Kind::text)) return false;
  return true;
}
static_assert(follows(coder_lines, layout::coder));
static_assert(follows(board_lines, layout::board));

// What the run-time error report's location names for a failed file operation: the
// segment is the operation (1 creating, 2 writing a line, 3 closing), the offset the line
// being written (0 when creating or closing). "Runtime error 101 at 0002:0003." is the
// third line failing on a full disk.
constexpr std::uint16_t creating = 1, writing = 2, closing = 3;

// { End the run if the file operation just made failed }
void check(std::uint16_t operation, std::uint16_t line) {
  int error = IOResult();
  if (error != 0) RunError(error, operation, line);
}

// { Write the application file, reset the display, show the closing screen }
template <std::size_t N>
void complete(const Str255& suffix, const std::array<Line, N>& lines, void (*display)()) {
  filename = Concat(app.short_, suffix);
  Assign(f, filename);
  Rewrite(f);
  check(creating, 0);
  std::uint16_t n = 0;
  for (const Line& line : lines) {
    ++n;
    if (line.text != nullptr && line.asked != nullptr && !line.asked())
      Writeln(f, Str255{});
    else if (line.text != nullptr)
      Writeln(f, app.*line.text);
    else
      Writeln(f, app.*line.flag);
    check(writing, n);
  }
  Close(f);
  check(closing, 0);
  TextMode(LastMode);
  HideCursor();
  FadeOut();
  display();
  FadeIn();
  std::int16_t t = 40;
  ContinuePrompt(t);
}

}  // namespace

void coder() {
  if (!personal_data(display_coder)) return;
  coder_pages();
  complete("-cod.tvx"_cp, coder_lines, display_end_coder);
}

void hq() {
  if (!personal_data(display_distro)) return;
  board_pages();
  complete("-dist.tvx"_cp, board_lines, display_end_hq);
}

void ZeroForms() {
  app = apprecord{};
  filename = Str255{};
  f = Text{};
}
