// What is said of the screen in plain words, heard over whole runs of the program on the
// headless front end: each time it looks for a key and has none, as the page's live region
// hears it, and at the end of the run.
#include "console/speech.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tvx_app.h"
#include "console/words.h"
#include "support.h"

using console::Headless;
using console::Words;

namespace {

const std::string kDown("\0P", 2), kRight("\0M", 2), kLeft("\0K", 2);
const std::string kToCoder = kDown + "\r", kToBoard = kDown + kRight + "\r";
const std::string kPersonal =
    "bob\rbob\rAnn Lee\rTLX, ABC\rcoder\r12\r31\r75\r+1 555 0100\r\r"
    "12 Main St\r c/o Lee \rx@y.z\rOslo / NO\r7\r";
const std::string kBoard = "Night Owl BBS Southside\r2\r555-0199\r555-0198\rsecret\r";
const std::string kCoder = kToCoder + kPersonal + "Y" + kBoard + "5\r \r  pascal\rN";
const std::string kBoardApp = kToBoard + kPersonal + " \r" + kBoard + "3\rY" + "TLX\rFidoNet\r";

struct Wait {
  console::Spoken spoken;
  console::Focus focus;
  std::vector<std::string> texts;  // the screen's texts
  std::size_t keys_left;
};

struct Heard {
  std::vector<Wait> waits;
  console::Spoken ended;
  bool over = false;
  std::vector<std::string> texts;  // the last screen's texts
  // What was said when the script had run dry (the last key's answer).
  std::string Last() const {
    for (const Wait& w : waits)
      if (w.keys_left == 0) return w.spoken.said;
    return "(no wait after the last key)";
  }
};

// The program run on keys, heard each time it waits with its buffer empty.
Heard Listen(const std::string& keys) {
  Headless fe(keys);
  console::Speaker speaker;
  Heard h;
  fe.on_look = [&](const vga::Machine& m) {
    if (!m.keys.empty() || m.break_pending) return;
    h.waits.push_back(
        {speaker.Waits(m), console::MirrorFocus(m), console::MirrorTexts(m), fe.KeysLeft()});
  };
  try {
    console::Run(fe, TVX_APP);
    h.ended = speaker.Ended(fe.machine);
    h.over = true;
  } catch (const console::ScriptRanOut&) {
  }
  h.texts = console::MirrorTexts(fe.machine);
  return h;
}

bool HouseStyle(const std::string& s) {
  for (const char* glyph : {"α", "ε", "¡", "φ", "¿", "«", "»"})
    if (s.find(glyph) != std::string::npos) return true;
  return false;
}

class Speech : public tvxtest::InTempDir {};

}  // namespace

TEST_F(Speech, WhatIsSaidAsTheProgramWaits) {
  const struct {
    const char* what;
    std::string keys;
    const char* said;
  } kCases[] = {
      {"the menu comes", "", "Choose an option. Press your cursor keys. What's Talvox?"},
      {"an item chosen", kDown, "Apply as coder."},
      {"the other item", kDown + kRight, "Apply as distro site or HQ."},
      {"the same item drawn again", kLeft, ""},
      {"the form comes", kToCoder, "Coder application. What's your alias?"},
      {"a letter typed", kToCoder + "b", "b"},
      {"a vowel typed, said as typed", kToCoder + "bo", "o"},
      {"a blank typed", kToCoder + "b ", "space"},
      {"a letter put in before the end: the whole text", kToCoder + "bb" + kLeft + "o", "bob"},
      {"the last letter taken out", kToCoder + "b\b", "Blank."},
      {"the cursor moved: nothing new", kToCoder + "bo" + kLeft, ""},
      {"the next question", kToCoder + "bob\r", "Short alias?"},
      {"a part of a question", kToCoder + kPersonal.substr(0, 34), "Birth date, day?"},
      {"a yes/no box", kToCoder + kPersonal, "Are you a sysop? Y or N?"},
      {"a key the box refuses: nothing new", kToCoder + kPersonal + "x", ""},
      {"its answer, then the next question", kToCoder + kPersonal + "Y", "Yes. Name of the BBS?"},
      {"the answer read back after the page rolled", kToCoder + kPersonal + "n",
       "No. Years of programming experience?"},
      {"a password by its length", kToCoder + kPersonal + "Y" + kBoard.substr(0, 44) + "ab",
       "2 characters."},
      {"a tick box", kToCoder + kPersonal + "n5\r", "Do you use assembler? Not ticked."},
      {"ticked", kToCoder + kPersonal + "n5\r ", "Ticked. Do you use Turbo Pascal? Not ticked."},
      {"left unticked", kToCoder + kPersonal + "n5\r \r",
       "Not ticked. Do you use C++? Not ticked."},
      {"the board's box", kToBoard + kPersonal, "Apply as HQ? Not ticked."},
      {"the board's yes/no box", kToBoard + kPersonal + " \r" + kBoard + "3\r",
       "Is it running 24 hours a day? Y or N?"},
      {"the closing screen", kCoder,
       "Okay... done! Thanks for your interest in Talvox. So now upload the file xxx-app.tvx "
       "to the sysop of the world HQ and tell him about your application. This information is "
       "strictly confidential and won't in any case be disclosed! And don't forget to pack "
       "some examples of your work with the form, so we can evaluate you! Smash any key to "
       "continue."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Listen(c.keys).Last(), c.said);
  }
}

TEST_F(Speech, TheWholeIsTheScreensLinesAndTheQuestionWithWhatItHolds) {
  const Heard h = Listen(kToCoder + "bob\rbo");
  ASSERT_FALSE(h.waits.empty());
  EXPECT_EQ(h.waits.back().spoken.whole, "Coder application. Short alias? bo");
}

TEST_F(Speech, InformationPageAndExitScreenSayTheirMessage) {
  const Heard info = Listen("\r");
  const std::string said = info.Last();
  EXPECT_EQ(said.rfind("What's it all about? Hey there, dear reader! Welcome to the Talvox", 0), 0u)
      << said;
  EXPECT_NE(said.find("If you run a board, do the same and apply as a distro site (or as a "
                      "world HQ)! See ya, K~z. Smash any key to continue."),
            std::string::npos)
      << said;

  const Heard exit = Listen("\x1b");
  ASSERT_TRUE(exit.over);
  EXPECT_EQ(exit.ended.said,
            "Established 1993: doors and utilities. Thanks for your interest in Talvox! Upload "
            "your application to the world headquarters: Dark Monolith BBS, +1-555-0142. See "
            "you... Returning to the real world.");
  // A break at the menu ends on the menu: nothing new.
  EXPECT_EQ(Listen("\x03").ended.said, "");
}

// Every question the forms ask, found by typing whole applications: the table has its words,
// the fields come in the order of the file's lines, and what each field held when it was
// left is its line in the file. The screens that say their message have words for each of
// its texts in house style, and nothing said is in house style.
TEST_F(Speech, EveryQuestionHasWordsAndIsItsFilesLine) {
  const struct {
    const char* form;
    console::Forms forms;
    std::string keys;
    const char* file;
  } kRuns[] = {
      {"coder", console::kCoderForm, kCoder + "k\x1b", "bφb-cod.tvx"},
      {"board", console::kBoardForm, kBoardApp + "k\x1b", "bφb-dist.tvx"},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.form);
    const Heard h = Listen(run.keys);
    ASSERT_TRUE(h.over);
    std::vector<const Words*> asked;
    std::vector<std::string> held;  // what each text field held last
    for (const Wait& w : h.waits) {
      EXPECT_FALSE(HouseStyle(w.spoken.said)) << w.spoken.said;
      EXPECT_FALSE(HouseStyle(w.spoken.whole)) << w.spoken.whole;
      if (!w.focus.field) {
        EXPECT_NE(console::WordsOfText(w.focus.label), nullptr) << w.focus.label;
        continue;
      }
      const Words* q = console::WordsOfLabel(w.focus.label, w.focus.part, w.focus.box, run.forms);
      ASSERT_NE(q, nullptr) << "no words for the question " << w.focus.label << " (part "
                            << w.focus.part << ")";
      if (asked.empty() || asked.back() != q) {
        asked.push_back(q);
        held.emplace_back();
      }
      held.back() = w.focus.held;
    }
    std::vector<const Words*> lines;
    std::vector<std::string> answers;
    for (std::size_t i = 0; i < asked.size(); ++i) {
      if (asked[i]->field != nullptr) {
        lines.push_back(asked[i]);
        answers.push_back(held[i]);
      }
    }
    ASSERT_EQ(lines, console::FormQuestions(run.forms));
    std::string file = tvxtest::Slurp(run.file);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::size_t end = file.find("\r\n");
      ASSERT_NE(end, std::string::npos);
      const std::string line = file.substr(0, end);
      file.erase(0, end + 2);
      if (lines[i]->said == console::Said::kText) {
        EXPECT_EQ(line, tvxtest::Cp(answers[i])) << lines[i]->field;
      }
      EXPECT_EQ(console::WordsOfField(run.forms, lines[i]->field), lines[i]);
    }
    EXPECT_EQ(file, "");
  }

  // The information page, the closing screens, the exit screen.
  for (const std::string& keys : {std::string("\r"), kCoder, kBoardApp, std::string("\x1b")}) {
    for (const std::string& t : Listen(keys).texts) {
      if (HouseStyle(t)) {
        EXPECT_NE(console::WordsOfText(t), nullptr) << "no words for " << t;
      }
    }
  }
}
