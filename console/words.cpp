/*
 * Translates the program's ornamented screen text into plain English, using one constant table
 * that is searched from the top. Text standing on its own is found by its exact characters; a
 * question is found by its label together with part, box and form, or by its field name together
 * with the form. Each lookup returns a pointer into the table or nullptr, so callers own nothing
 * and the entries must not move while the program runs. PlainLetters works apart from the table,
 * replacing lookalike letters one character at a time.
 */
#include "console/words.h"

#include "console/cp437.h"

namespace console {

namespace {

using S = Said;

// Questions are keyed by the label the screen shows beside their field (console/mirror.h
// finds it), lines by the text between a row's frames and wide gaps.
const std::vector<Words> kWords = {
    // The menu.
    {"CHooSe_aN_oPT¡oN", "Choose an option.", S::kLine},
    {"«PReSs_YaR_CuRSoR_KeyZ»", "Press your cursor keys.", S::kLine},
    {"WHaT'S TaLVoX ?¿?", "What's Talvox?", S::kItem},
    {"CoDeR", "Apply as coder.", S::kItem},
    {"D¡STRo.Hq", "Apply as distro site or HQ.", S::kItem},

    // The information page.
    {"wHaT'S iT aLL aBouT ?¿?", "What's it all about?", S::kLine},
    {"HεY THεRε, DεαR RεαDεR !", "Hey there, dear reader!", S::kLine},
    {"WεLCφMε Tφ THα .TaLVoX. aPPLy GεNεRαTφR...", "Welcome to the Talvox apply generator...",
     S::kLine},
    {".TaLVoX. WαZ FφuNDεD By CyPHεR (φuR MαiN CφDεR) αNd Mε, K~z (MαiN αNS¡",
     "Talvox was founded by Cypher (our main coder) and me, K~z (main ANSI", S::kLine},
    {"αRT¡ST). Wε WαNt Tφ ¡NNφVαTε ¡N THα WφRLd φF BbS DφφR PRφGRαMz, αNd Tφ",
     "artist). We want to innovate in the world of BBS door programs, and to", S::kLine},
    {"RεLεαSε THα BεST uT¡L¡T¡εZ αNd DφφRz FφR εVεRy K¡ND φF BφαRd SφFTWαRε !",
     "release the best utilities and doors for every kind of board software!", S::kLine},
    {"Tφ Dφ THαT Wε NεεD NεW MεMBαZ, WHφ BR¡NG NεW ¡DεαZ ¡NTφ THα GRφuP...",
     "To do that we need new members, who bring new ideas into the group...", S::kLine},
    {"Sφ ¡F Yα'Rε α PRφGRαMMεR, SMαSH α KεY αNd aPPLy αZ CφDεR. ¡F Yα RuN α",
     "So if you're a programmer, smash a key and apply as coder. If you run a", S::kLine},
    {"BφαRd, Dφ THα SαMε αNd aPPLy αZ α D¡STRφ S¡Tε (φR αZ α WφRLd HQ) !",
     "board, do the same and apply as a distro site (or as a world HQ)!", S::kLine},
    {"Cya, K~z", "See ya, K~z.", S::kLine},
    {"«SMαSh αNy Kεy 2 CφNT¡Nuε»", "Smash any key to continue.", S::kPrompt},

    // The forms' headings.
    {"-[ CoDeR aPPL¡CaT¡oN ]-", "Coder application.", S::kLine},
    {"-[ DiSTRo/hQ aPPL¡CaT¡oN ]-", "Distro or HQ application.", S::kLine},

    // The personal-data page, the same in both forms.
    {"WHαT'z THy αL¡αS ?¿?", "What's your alias?", S::kText, "alias", kBothForms},
    {"SHφRt αL¡αS ?¿?", "Short alias?", S::kText, "short", kBothForms},
    {"RεαL NαMε ?¿?", "Real name?", S::kText, "real_name", kBothForms},
    {"CuRRεnT αFf¡Lz ?¿?", "Current affiliations?", S::kText, "affilz", kBothForms},
    {"THy FuNCt¡φN THεRε ?¿?", "Your function there?", S::kText, "fonction", kBothForms},
    {"B¡RtHDαTε mm/dd/yy", "Birth date, month?", S::kText, "birthdate1", kBothForms, 0},
    {"B¡RtHDαTε mm/dd/yy", "Birth date, day?", S::kText, "birthdate2", kBothForms, 1},
    {"B¡RtHDαTε mm/dd/yy", "Birth date, year?", S::kText, "birthdate3", kBothForms, 2},
    {"Vφ¡Cε PHφNε ?¿?", "Voice phone?", S::kText, "voice", kBothForms},
    {"αND YαR DαTα ?¿?", "And your data phone?", S::kText, "data", kBothForms},
    {"αDdRεSSεz", "Addresses: snail mail, e-mail or FidoNet? First line.", S::kText, "address1",
     kBothForms},
    {"{SNα¡L/ε-Mα¡L/F¡Dφ}", "Addresses, second line?", S::kText, "address2", kBothForms, 0},
    {"{SNα¡L/ε-Mα¡L/F¡Dφ}", "Addresses, third line?", S::kText, "address3", kBothForms, 1},
    {"C¡Ty / CφuNTRy ?¿?", "City and country?", S::kText, "city", kBothForms},
    {"YεαRz BBS-¡NG ?¿?", "Years of BBSing?", S::kText, "bbsing", kBothForms},

    // The coder's pages two and three.
    {"αRε THφu SysOp ?¿?", "Are you a sysop?", S::kYesNo, "sysop", kCoderForm},
    {"NαMε φF Dα BbS ?¿?", "Name of the BBS?", S::kText, "nameBBS", kCoderForm},
    {"Nφdε", "How many nodes?", S::kText, "node", kCoderForm},
    {"NuMBα(z) ?¿?", "The board's number?", S::kText, "numba1", kCoderForm, 0},
    {"NuMBα(z) ?¿?", "The board's second number?", S::kText, "numba2", kCoderForm, 1},
    {"NuP ?¿?", "New-user password?", S::kSecret, "nup", kCoderForm},
    {"YεαRz φF PRφGRαMM¡N' εXPεR¡εNcε ?¿?", "Years of programming experience?", S::kText,
     "yearsprogexp", kCoderForm},
    {"αSM", "Do you use assembler?", S::kTick, "assem", kCoderForm},
    {"TP", "Do you use Turbo Pascal?", S::kTick, "tp", kCoderForm},
    {"C++", "Do you use C++?", S::kTick, "c", kCoderForm},
    // The file keeps no line for this box: a ticked one has the language's name after it.
    {"φTHεR", "Do you use another language?", S::kTick, nullptr, kCoderForm},
    {"φTHεR", "Which other language?", S::kText, "other", kCoderForm},
    {"D'Yα HαVε αNy εXPεR¡εNCε ¡n DφφR PRφGRαMM¡n' ?¿?",
     "Do you have any experience in door programming?", S::kYesNo, "progexp", kCoderForm},

    // The board's pages two and three.
    {"hQ", "Apply as HQ?", S::kTick, "hq", kBoardForm},
    {"d¡STRφ", "Apply as distro site?", S::kTick, "distro", kBoardForm},
    {"NαMε φF YαR BφαRd ?¿?", "Name of your board?", S::kText, "nameBBS", kBoardForm},
    {"Nφdε", "How many nodes?", S::kText, "node", kBoardForm},
    {"NuMBα(z) ?¿?", "The board's number?", S::kText, "numba1", kBoardForm, 0},
    {"NuMBα(z) ?¿?", "The board's second number?", S::kText, "numba2", kBoardForm, 1},
    {"NuP ?¿?", "New-user password?", S::kSecret, "nup", kBoardForm},
    {"HφW LφNG HαZ ¡T BεεN αCT¡Vε ?¿?", "How long has it been active, in years?", S::kText,
     "yearsactive", kBoardForm},
    {"¡z ¡t RuNN¡N' 24/24 ?¿?", "Is it running 24 hours a day?", S::kYesNo, "allday", kBoardForm},
    {"BφαRd αFf¡Lz ?¿?", "Board affiliations?", S::kText, "boardaffilz", kBoardForm},
    {"SuPPφRtεd NεtWφRkZ", "Supported networks?", S::kText, "netz", kBoardForm},

    // The closing screens, the coder's and the board's.
    {"OKαy ... DφNε ! THαNXx FφR YαR ¡NTεRεSt ¡N .TaLVoX.",
     "Okay... done! Thanks for your interest in Talvox.", S::kLine},
    {"Sφ NφW uPPlφαDε THα F¡Lε [xxx-αpp.tVx] Tφ THα SySφP φF",
     "So now upload the file xxx-app.tvx to the sysop of", S::kLine},
    {"THα WhQ αNd TεLl H¡M αBφuT YαR αPPl¡CαT¡φN DεMαNd",
     "the world HQ and tell him about your application.", S::kLine},
    {"THεSε ¡NFφRMαT¡φNz αRε STR¡CTly CφNF¡DεNT¡αL αNd",
     "This information is strictly confidential and", S::kLine},
    {"WφN'T ¡n αNy CαSε Bε D¡SClφSε !", "won't in any case be disclosed!", S::kLine},
    {"αNd DφN't 4Gεt Tφ PαCk SφMε εXαMPLεz φF YαR WφRk",
     "And don't forget to pack some examples of your work", S::kLine},
    {"W¡Th THα FφRM Sφ Wε CαN εVαLuαTε YφU ! :>", "with the form, so we can evaluate you!",
     S::kLine},
    {"Wε'Rε LφφK¡N' FφR BφαRd MεMBαZ ¡n THα WHφLε WφRLd",
     "We're looking for board members in the whole world:", S::kLine},
    {"αPPly αZ hQ ¡F THεRε'z Nφ φNε Yεt, Yα'Ll Bε TαKεN 4 SuRε !",
     "apply as HQ if there's no one yet, you'll be taken for sure!", S::kLine},

    // The exit screen, with what the program writes on it; its signatures shown only.
    {"αPp-GεN v1.0", "", S::kLine},
    {"εST. 1993", "Established 1993:", S::kLine},
    {"DφφRz & uT¡Lz", "doors and utilities.", S::kLine},
    {"THnX FφR YαR ¡NTεRεSt ¡N", "Thanks for your interest in", S::kLine},
    {".TaLVoX. !¡!", "Talvox!", S::kLine},
    {"uPLφαD YαR αPPly Tφ THε", "Upload your application to the", S::kLine},
    {"WφRlD HεαDQuαRTεR := 'DαRK MφNφL¡TH BbS -+- +1-555-0142'",
     "world headquarters: Dark Monolith BBS, +1-555-0142.", S::kLine},
    {"Sεε Yα ...", "See you...", S::kLine},
    {"[RεTuRN¡N' 2 THα RεαL WφRlD]", "Returning to the real world.", S::kLine},
    {"KφDe/GfX", "", S::kLine},
};

// The form test is a mask test, so an entry marked kBothForms passes for the coder's form and for
// the board's, while one marked kCoderForm fails for the board's. Lines and other entries that are
// not questions are turned away first, whatever their mask holds.
bool IsForm(const Words& w, Forms form) { return w.Question() && (w.forms & form) != 0; }

}  // namespace

// Hands out the table itself, not a copy. It is built during static initialization, so
// initializers of globals in other source files must not rely on it being filled yet.
const std::vector<Words>& AllWords() { return kWords; }

// Questions are skipped, so a label that belongs to a field is never returned as running text. The
// comparison is byte for byte: case, spacing and every ornament must agree with the table, and a
// changed screen text needs the same change there.
const Words* WordsOfText(std::string_view screen) {
  for (const Words& w : kWords)
    if (!w.Question() && screen == w.screen) return &w;
  // Not the same as an entry with empty words: "KφDe/GfX" is found and has "" to say, whereas
  // nullptr means the text is not in the table.
  return nullptr;
}

// A label alone is not unique, so the other arguments settle which field is meant. Part separates
// fields that share one label: "B¡RtHDαTε mm/dd/yy" with part 1 gives birthdate2, the day. Box
// separates the two "φTHεR" entries of the coder's form, the tick box and the text field that
// names the language.
const Words* WordsOfLabel(std::string_view label, int part, bool box, Forms forms) {
  // The first match wins. A label such as "Nφdε" has an entry for each form, so if the mask admits
  // both, the coder's is returned because it stands earlier.
  for (const Words& w : kWords)
    if (IsForm(w, forms) && w.Box() == box && w.part == part && label == w.screen) return &w;
  return nullptr;
}

// The form is needed because field names repeat: nameBBS asks "Name of the BBS?" in the coder's
// form and "Name of your board?" in the board's.
const Words* WordsOfField(Forms form, std::string_view field) {
  // The null test must come before the comparison, since a string_view cannot be compared with a
  // null pointer. The coder's "φTHεR" box has no field name, so it can be reached by its label but
  // not from here.
  for (const Words& w : kWords)
    if (IsForm(w, form) && w.field != nullptr && field == w.field) return &w;
  return nullptr;
}

// The result follows table order, so moving entries in kWords reorders it. For the coder's form it
// runs from alias to progexp, for the board's from alias to netz.
std::vector<const Words*> FormQuestions(Forms form) {
  std::vector<const Words*> out;
  // Entries without a field name are left out: of the coder's two "φTHεR" entries only the text
  // field, other, is listed.
  for (const Words& w : kWords)
    if (IsForm(w, form) && w.field != nullptr) out.push_back(&w);
  return out;
}

// Letters keep the case they have, and the replacements are lower case: "«SMαSh αNy Kεy 2
// CφNT¡Nuε»" becomes "SMaSh aNy Key 2 CoNTiNue".
std::string PlainLetters(std::string_view utf8) {
  std::string s;
  // The loop has no step of its own: i moves on either by the length of the "?¿?" run or inside
  // NextUtf8, which must advance it for the loop to end.
  for (std::size_t i = 0; i < utf8.size();) {
    if (utf8.substr(i).rfind("?¿?", 0) == 0) {
      s += '?';
      i += std::string_view("?¿?").size();
      continue;
    }
    // Kept signed, so that a negative result can be told from a character in the default case
    // below.
    const long c = cp437::NextUtf8(utf8.data(), utf8.size(), i);
    switch (c) {
      case U'α':
        s += 'a';
        break;
      case U'ε':
        s += 'e';
        break;
      case U'¡':
        s += 'i';
        break;
      case U'φ':
        s += 'o';
        break;
      // The quotation marks, and a "¿" outside the run handled above, are dropped with nothing put
      // in their place.
      case U'«':
      case U'»':
      case U'¿':
        break;
      default:
        // Other characters are encoded again unchanged; a negative result adds nothing to the
        // output.
        if (c >= 0) cp437::AppendUtf8(s, static_cast<char32_t>(c));
    }
  }
  return s;
}

}  // namespace console
