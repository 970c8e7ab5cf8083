// { The lines of the two application files: the record field each one holds, what kind of
//   answer it is, how many bytes its field takes, and the words the form asks it with
//   (UTF-8, as the screen shows them). The forms type their fields at these widths and
//   write the lines in this order; the headquarters reads the files by the same table }
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace layout {

enum class Kind {
  text,    // what the field editor returns: no control byte, no typed vowel, no 255
  yesno,   // "N", "Y", "n" or "y"
  tick,    // the board's boxes: "Y" or 0
  anykey,  // the coder's language boxes: any key byte but Enter, which becomes 0
};

struct Line {
  const char* field;
  Kind kind;
  std::uint8_t width;  // texts: the most bytes; flags: 1
  const char* question;
};

// { The personal-data page, the same fifteen lines in both files }
inline constexpr Line personal[15] = {
    {"alias", Kind::text, 23, "WHαT'z THy αL¡αS ?¿?"},
    {"short", Kind::text, 3, "SHφRt αL¡αS ?¿?"},
    {"real_name", Kind::text, 23, "RεαL NαMε ?¿?"},
    {"affilz", Kind::text, 46, "CuRRεnT αFf¡Lz ?¿?"},
    {"fonction", Kind::text, 22, "THy FuNCt¡φN THεRε ?¿?"},
    {"birthdate1", Kind::text, 2, "B¡RtHDαTε mm/dd/yy: mm"},
    {"birthdate2", Kind::text, 2, "B¡RtHDαTε mm/dd/yy: dd"},
    {"birthdate3", Kind::text, 2, "B¡RtHDαTε mm/dd/yy: yy"},
    {"voice", Kind::text, 23, "Vφ¡Cε PHφNε ?¿?"},
    {"data", Kind::text, 23, "αND YαR DαTα ?¿?"},
    {"address1", Kind::text, 46, "αDdRεSSεz {SNα¡L/ε-Mα¡L/F¡Dφ}: 1"},
    {"address2", Kind::text, 46, "αDdRεSSεz {SNα¡L/ε-Mα¡L/F¡Dφ}: 2"},
    {"address3", Kind::text, 46, "αDdRεSSεz {SNα¡L/ε-Mα¡L/F¡Dφ}: 3"},
    {"city", Kind::text, 23, "C¡Ty / CφuNTRy ?¿?"},
    {"bbsing", Kind::text, 2, "YεαRz BBS-¡NG ?¿?"},
};

// { Coder pages two and three }
inline constexpr Line coder_pages[12] = {
    {"sysop", Kind::yesno, 1, "αRε THφu SysOp ?¿?"},
    // One cell short of its label's dots.
    {"nameBBS", Kind::text, 22, "NαMε φF Dα BbS ?¿?"},
    {"node", Kind::text, 2, "Nφdε"},
    {"numba1", Kind::text, 21, "NuMBα(z) ?¿?: 1"},
    {"numba2", Kind::text, 21, "NuMBα(z) ?¿?: 2"},
    {"nup", Kind::text, 21, "NuP ?¿?"},
    {"yearsprogexp", Kind::text, 2, "YεαRz φF PRφGRαMM¡N' εXPεR¡εNcε ?¿?"},
    {"assem", Kind::anykey, 1, "WH¡Ch LαNGuαGε D'Yα uSε ?¿? αSM"},
    {"tp", Kind::anykey, 1, "WH¡Ch LαNGuαGε D'Yα uSε ?¿? TP"},
    {"c", Kind::anykey, 1, "WH¡Ch LαNGuαGε D'Yα uSε ?¿? C++"},
    {"other", Kind::text, 20, "WH¡Ch LαNGuαGε D'Yα uSε ?¿? φTHεR"},
    {"progexp", Kind::yesno, 1, "D'Yα HαVε αNy εXPεR¡εNCε ¡n DφφR PRφGRαMM¡n' ?¿?"},
};

// { Board pages two and three }
inline constexpr Line board_pages[11] = {
    {"hq", Kind::tick, 1, "αPPly αZ hQ"},
    {"distro", Kind::tick, 1, "αPPly αZ d¡STRφ"},
    {"nameBBS", Kind::text, 23, "NαMε φF YαR BφαRd ?¿?"},
    {"node", Kind::text, 2, "Nφdε"},
    {"numba1", Kind::text, 21, "NuMBα(z) ?¿?: 1"},
    {"numba2", Kind::text, 21, "NuMBα(z) ?¿?: 2"},
    {"nup", Kind::text, 21, "NuP ?¿?"},
    {"yearsactive", Kind::text, 2, "HφW LφNG HαZ ¡T BεεN αCT¡Vε ?¿?"},
    {"allday", Kind::yesno, 1, "¡z ¡t RuNN¡N' 24/24 ?¿?"},
    {"boardaffilz", Kind::text, 23, "BφαRd αFf¡Lz ?¿?"},
    {"netz", Kind::text, 46, "SuPPφRtεd NεtWφRkZ"},
};

template <std::size_t A, std::size_t B>
constexpr std::array<Line, A + B> join(const Line (&a)[A], const Line (&b)[B]) {
  std::array<Line, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}

// { The files, line by line }
inline constexpr std::array<Line, 27> coder = join(personal, coder_pages);
inline constexpr std::array<Line, 26> board = join(personal, board_pages);

constexpr bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// { The width of a field of a page; 0 for one it does not have }
template <std::size_t N>
constexpr std::uint8_t width(const Line (&lines)[N], const char* field) {
  for (const Line& l : lines)
    if (same(l.field, field)) return l.width;
  return 0;
}

}  // namespace layout
