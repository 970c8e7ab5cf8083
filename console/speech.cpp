#include "console/speech.h"

#include "console/cp437.h"
#include "console/words.h"

namespace console {

namespace {

std::string Join(const std::string& a, const std::string& b) {
  return a.empty() ? b : b.empty() ? a : a + " " + b;
}

// The words of the screen's lines, in reading order.
std::string Lines(const vga::Machine& m) {
  std::string s;
  for (const std::string& text : MirrorTexts(m))
    if (const Words* w = WordsOfText(text); w != nullptr && w->said == Said::kLine)
      s = Join(s, w->words);
  return s;
}

const Words* QuestionOf(const Focus& f) { return WordsOfLabel(f.label, f.part, f.box); }

// A box by what its cell shows.
std::string BoxState(const std::string& cell, const Words* w) {
  if (cell == "√") return "Ticked.";
  if (cell == "Y" || cell == "y") return "Yes.";
  if (cell == "N" || cell == "n") return "No.";
  if (w != nullptr && w->said == Said::kYesNo) return "Y or N?";
  return "Not ticked.";
}

std::size_t Letters(const std::string& utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) cp437::NextUtf8(utf8, i);
  return n;
}

// What a field holds, as typed; a password by how long it is.
std::string Held(const std::string& held, const Words* w) {
  if (held.empty()) return "";
  if (w != nullptr && w->said == Said::kSecret) {
    const std::size_t n = Letters(held);
    return std::to_string(n) + (n == 1 ? " character." : " characters.");
  }
  return PlainLetters(held);
}

// What the program waits on, in full.
std::string Full(const Focus& f) {
  if (!f.field) {
    const Words* w = WordsOfText(f.label);
    return w != nullptr ? w->words : PlainLetters(f.label);
  }
  const Words* w = QuestionOf(f);
  const std::string question = w != nullptr ? w->words : PlainLetters(f.label);
  return Join(question, f.box ? BoxState(f.held, w) : Held(f.held, w));
}

bool Same(const Focus& a, const Focus& b) {
  return a.field == b.field && a.row == b.row && a.first == b.first && a.label == b.label;
}

// What a key changed in the field: the letter it added at the end, else all it holds.
std::string Change(const Focus& was, const Focus& now) {
  if (now.held == was.held || now.box) return "";
  if (now.held.empty()) return "Blank.";
  const Words* w = QuestionOf(now);
  if ((w == nullptr || w->said != Said::kSecret) && now.held.size() > was.held.size() &&
      now.held.compare(0, was.held.size(), was.held) == 0) {
    const std::string added = now.held.substr(was.held.size());
    if (Letters(added) == 1) return added == " " ? "space" : PlainLetters(added);
  }
  return Held(now.held, w);
}

}  // namespace

std::string Speaker::Answered(const vga::Machine& m) const {
  if (!last_.field || !last_.box) return "";
  // Where the box is now, after the rows the screen has moved up since.
  const int row = last_.row - (MirrorScrolledRows() - scrolled_);
  if (row < 0) return "";
  return BoxState(MirrorCells(m, row, last_.first, last_.first), QuestionOf(last_));
}

Spoken Speaker::Waits(const vga::Machine& m) {
  const Focus now = MirrorFocus(m);
  const bool fresh = MirrorScreens() != screen_;
  if (fresh) lines_ = Lines(m);
  const std::string full = Full(now);
  Spoken s;
  if (fresh)
    s.said = Join(lines_, full);
  else if (Same(last_, now))
    s.said = now.field ? Change(last_, now) : "";
  else
    s.said = Join(Answered(m), full);
  s.whole = Join(lines_, full);
  screen_ = MirrorScreens();
  scrolled_ = MirrorScrolledRows();
  last_ = now;
  return s;
}

Spoken Speaker::Ended(const vga::Machine& m) {
  const bool fresh = MirrorScreens() != screen_;
  if (fresh) lines_ = Lines(m);
  screen_ = MirrorScreens();
  last_ = Focus{};
  return {fresh ? lines_ : "", lines_};
}

}  // namespace console
