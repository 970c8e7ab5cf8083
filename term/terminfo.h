// The one thing the front end wants from the terminfo database, the colour count of the
// terminal's entry, read from the compiled entry files themselves: no curses library.
#pragma once
#include <string>
#include <vector>

namespace term {

// max_colors of a compiled entry (the legacy 16-bit and the extended 32-bit number
// format); -1 when the entry has none or the bytes are not an entry.
int TerminfoColours(const std::string& entry);

// The directories searched for entries, in the order the curses library searches them:
// $TERMINFO, ~/.terminfo, each of $TERMINFO_DIRS, then the system's own. Null or empty
// arguments are left out.
std::vector<std::string> TerminfoDirs(const char* terminfo, const char* home,
                                      const char* terminfo_dirs);

// The path of the entry for name in the first of dirs that has it; "" when none does.
// A name that could lead out of the directory ("/", leading ".") finds nothing.
std::string FindTerminfo(const std::vector<std::string>& dirs, const std::string& name);

// The colour count of the entry for name; -1 when there is no entry or it says nothing.
int TerminfoColoursOf(const std::vector<std::string>& dirs, const std::string& name);

}  // namespace term
