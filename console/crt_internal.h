// Console state shared between the services and the run.
#pragma once
#include <cstdint>

namespace console {
// Start-up of the services: the Crt unit's initialisation.
void CrtInit();
// Ctrl-Break seen: empty the keyboard, end the run with "^C" and 255.
void CheckBreak();
// The answers typed so far are written or gone: a file closed, the run over.
void AnswersDone();
}  // namespace console
