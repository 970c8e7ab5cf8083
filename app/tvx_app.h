// The main program.
#pragma once

// { Start-up, the menu loop and the exit screen }
void TVX_APP();
