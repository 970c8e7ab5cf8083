// The program in the user's terminal.
#include "app/tvx_app.h"
#include "console/term/terminal.h"

int main() { return console::RunInTerminal(TVX_APP); }
