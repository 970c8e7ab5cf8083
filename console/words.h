// The program's texts in plain words: what a screen reader says for each menu item, each
// question of the two forms and each line of the screens it says, where the screen shows
// the house style (the vowels as α ε ¡ φ, "?¿?", "«»", a case of its own). One table, for
// the page's speech and for whatever else shows a question in plain words.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace console {

// What a text of the table is on the screen.
enum class Said {
  kItem,    // a menu item
  kPrompt,  // what the program waits on that asks no question (the continue prompt)
  kLine,    // a line of a screen's message, said as the screen comes
  kText,    // a question answered in a field
  kSecret,  // a question answered in a field that shows stars
  kYesNo,   // a question answered Y or N in a box of one cell
  kTick,    // a question answered by ticking a box of one cell, or leaving it
};

// The forms a question is asked in.
enum Forms : unsigned { kNoForm = 0, kCoderForm = 1, kBoardForm = 2, kBothForms = 3 };

struct Words {
  const char* screen;  // in UTF-8 as the screen shows it: a question as its field's label
  const char* words;   // what is said; empty: shown, never said (a signature)
  Said said;
  // Questions: the record's field the answer goes to (the file's line, by the field
  // names tvx-hq reads the file with; nullptr for a box whose answer the file leaves out),
  // the forms that ask it, and which of the fields one label names (0 the first, 1 the
  // field after it or the line below, ...).
  const char* field = nullptr;
  unsigned forms = kNoForm;
  int part = 0;

  bool Box() const { return said == Said::kYesNo || said == Said::kTick; }
  bool Question() const { return said >= Said::kText; }
};

// Every text, the questions of each form in the order of its file's lines.
const std::vector<Words>& AllWords();

// A menu item, a prompt or a line by its text; nullptr where the table has none.
const Words* WordsOfText(std::string_view screen);
// The question of the field or box a label names: part as above, box for a box of one
// cell; asked in one of forms (the forms ask some of the same questions).
const Words* WordsOfLabel(std::string_view label, int part, bool box, Forms forms = kBothForms);
// The question a form asks for one of its record's fields (FormQuestions order).
const Words* WordsOfField(Forms form, std::string_view field);
// The questions whose answers a form's file holds, one for each line, in the file's order.
std::vector<const Words*> FormQuestions(Forms form);

// Text in house style as the letters it stands for: the vowels' glyphs as the lowercase
// vowels typed for them, "?¿?" as "?", the quotes « » dropped. For what
// the table cannot know: what was typed, and a text it lacks.
std::string PlainLetters(std::string_view utf8);

}  // namespace console
