// Running the program on a front end, and how a run ends.
#pragma once
#include <functional>
#include <string>

#include "console/frontend.h"

namespace console {

// Thrown to end the run: exit code and the text to write once the screen is given back.
struct RunEnd {
  int code;
  std::string report;
};

// The front end of the run in progress.
FrontEnd& Current();

// Run the program on the front end's machine (powered on with the front end, before it
// took any input) to its end, give the screen back, write the report. Returns the exit code.
// Exceptions other than the run's end pass through.
int Run(FrontEnd& fe, const std::function<void()>& program);

// A form's answers are being typed and are not written yet: from a key the program reads
// with the text cursor shown (it shows it only while a form is typed) until a file has
// been closed, the screen changes (a palette fade with the cursor hidden: the menu coming
// back after a cancel), the program looks for a key with the cursor hidden or the run ends.
// The page asks before it is left meanwhile.
bool AnswersUnwritten();

// "Runtime error 005 at 0001:0003." with CR LF.
std::string RunErrorReport(int code, unsigned segment, unsigned offset);

}  // namespace console
