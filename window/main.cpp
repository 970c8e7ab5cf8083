// The program in a window of its own.
#include "app/tvx_app.h"
#include "window/window_frontend.h"

int main() { return window::RunInWindow(TVX_APP); }
