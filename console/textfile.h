// The one output text file the program writes: Assign, Rewrite, Writeln, Close, each
// leaving its result for IOResult.
//
// The name is code page 437 bytes; on disk each byte is its glyph in UTF-8, and ":", "\"
// and "/" become "_", so the file always lands in the file folder (the current directory
// unless SetFileFolder names another). Lines go to a
// temporary file beside it, which Close flushes to the disk and renames over the name:
// a failure never leaves a half-written file or destroys the one already there. Files are
// created with mode 0600. An existing name that may not be written, or that is not a
// regular file, is refused before anything is written.
//
// Error numbers: 3 path not found, 4 too many open files, 5 access denied (also a
// read-only file system, a directory in the way), 101 disk write error (disk full, quota,
// I/O error, short write, a file-size limit: SIGXFSZ is ignored while a file is open).
#pragma once
#include <cstdint>
#include <string>

#include "console/str255.h"

// { A text file variable }
struct Text {
  std::string name;  // as it stands on disk, without its folder
  std::string temp;  // the temporary file while open
  int fd = -1;
  std::uint32_t lines = 0;
};

// { Give f its name; nothing is touched on disk }
void Assign(Text& f, const Str255& name);
// { Create f for writing, emptied; what stands under the name stays until Close }
void Rewrite(Text& f);
// { Write s and CR LF }
void Writeln(Text& f, const Str255& s);
// { Write the one byte c and CR LF }
void Writeln(Text& f, std::uint8_t c);
// { Write out f and put it in place under its name }
void Close(Text& f);
// { Error number of the last file operation, 0 when it went well; reading clears it }
int IOResult();

namespace console {

// The file name on disk for a name in code page 437 bytes.
std::string HostFileName(const Str255& name);

// Where the files go: "" for the current directory, else a folder ending in "/". In a
// spool (a folder that many runs share) a name already taken is never replaced: the file
// takes the first free one of NAME, then CountedName(NAME, 2) up to kLastCounter, each
// claimed without a window in which two runs could take the same one; when none is free,
// Close fails with 5.
void SetFileFolder(const std::string& folder, bool spool);
inline constexpr int kLastCounter = 1001;
// NAME with ".k" before its extension: bob-cod.tvx, 2 gives bob-cod.2.tvx.
std::string CountedName(const std::string& name, int k);

// Why a folder cannot take the files ("" when it can): it must exist, be a directory and
// be writable.
std::string FolderProblem(const std::string& folder);

// Who the run serves, as the spool's log has it: how the caller came ("door", "ssh",
// "telnet" or "local"), the door's node, the alias (the drop file's, or the user's name),
// the caller's address and port ("ADDRESS PORT") where it is known.
struct CallerRecord {
  std::string node, alias, via, peer;
};

// In a spool, each file put in place also gets a line appended to applications.log in the
// folder: time (UTC), node, alias, file name, how the caller came, the caller's address,
// separated by tabs. All but the file name come from outside: every byte outside printable
// ASCII, and the backslash, is written as \xNN, so no value can break a line or forge one;
// the file name (UTF-8, no control byte) is written as it is on disk. Off by default.
void SetApplicationsLog(bool on, const CallerRecord& caller = {});
std::string LogField(const std::string& value, bool keep_utf8 = false);

// For a signal handler that ends the program: removes the temporary file of a file being
// written. Async-signal-safe: it only calls unlink() on a path built beforehand.
void TextFileAbandon();

// Called with the name on disk each time a file has been closed and put in place (the
// browser offers it as a download); nullptr for none.
void SetFileClosedHook(void (*hook)(const std::string& name));

// Failures on demand, for tests. Errno values as the system would give them.
struct TextFileFaults {
  int create_errno = 0;         // creating the temporary file fails
  std::uint32_t fail_line = 0;  // writing this line (1-based) fails ...
  int line_errno = 0;           // ... with this errno
  int close_errno = 0;          // flushing it to the disk fails
  long disk_space = -1;         // bytes that fit before the disk is full; -1 no limit
};
void InjectTextFileFaults(const TextFileFaults& faults);

}  // namespace console
