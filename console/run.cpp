#include "console/run.h"

#include <cstdio>

#include "console/crt_internal.h"

namespace console {

namespace {
FrontEnd* g_current = nullptr;

struct CurrentGuard {
  explicit CurrentGuard(FrontEnd& fe) { g_current = &fe; }
  ~CurrentGuard() { g_current = nullptr; }
};
}  // namespace

FrontEnd& Current() { return *g_current; }

std::string RunErrorReport(int code, unsigned segment, unsigned offset) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Runtime error %03d at %04X:%04X.\r\n", code, segment & 0xFFFF,
                offset & 0xFFFF);
  return buf;
}

int Run(FrontEnd& fe, const std::function<void()>& program) {
  CurrentGuard guard(fe);
  // The machine was powered on with the front end, before it took any input: what has
  // been typed since (a break too) is the program's.
  CrtInit();
  RunEnd end{0, ""};
  try {
    program();
  } catch (RunEnd& e) {
    end = e;
  }
  AnswersDone();
  fe.Finish(end.code);
  if (!end.report.empty()) fe.Report(end.report);
  return end.code;
}

}  // namespace console
