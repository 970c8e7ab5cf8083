// A spool's applications.log, as the program appends it: a line per application put in
// place, its fields separated by tabs, every byte outside printable ASCII and the backslash
// written \xNN. Older lines have four fields, newer ones six:
//
//   TIME  NODE  ALIAS  FILE                 (TIME as 2027-01-02T06:21:15Z, UTC)
//   TIME  NODE  ALIAS  FILE  VIA  PEER      (VIA door, ssh, telnet or local; PEER
//                                            "ADDRESS PORT", or empty; fields a later
//                                            program adds after them are passed over)
#pragma once
#include <functional>
#include <map>
#include <string>

#include "hq/review.h"

namespace hq {

struct SpoolLine {
  std::string file;  // the name on disk
  SpoolSource source;
};
// One line of the log (without its newline); false, with why, when it is not one.
bool ParseSpoolLine(const std::string& line, SpoolLine& out, std::string& why);

// The sources of a log's files by their names, the last line of each; each line that is
// not one goes to `skipped` with its number and why.
std::map<std::string, SpoolSource> ReadSpoolLog(
    const std::string& path, const std::function<void(int line, const std::string& why)>& skipped);

}  // namespace hq
