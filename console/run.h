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

// "Runtime error 005 at 0001:0003." with CR LF.
std::string RunErrorReport(int code, unsigned segment, unsigned offset);

}  // namespace console
