// What the reviewers read and decide: the list, newest first, a page at a time by the ids
// on its edges (no page costs more for lying deep); the search; the counts by state, kept
// in the store beside the applications; one application; the decision; the export.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hq/db.h"

namespace hq {

// The states an application is in, the first for every new one.
inline const char* const kStates[] = {"new", "accepted", "declined"};

struct Counts {
  std::int64_t by_state[3] = {0, 0, 0};  // in kStates' order
  std::int64_t total() const { return by_state[0] + by_state[1] + by_state[2]; }
};
Counts CountStates(Db& db);

// Which applications: all, or those a search finds, or those in one state, or both.
struct Filter {
  std::string text;   // handle, real name or any answer, as typed or as the editor stores it
  std::string state;  // one of kStates, or "" for any
};
// Searches of fewer characters than this find the short handle they are, whole.
constexpr std::size_t kTrigram = 3;

struct Listed {
  std::int64_t id = 0;
  std::string alias, real_name, form, state;
  std::int64_t received = 0;
};
struct ListPage {
  std::vector<Listed> rows;  // newest first
  bool newer = false, older = false;
};
// Up to `size` applications older than `before` (newest first; 0: the newest), or, with
// `after`, the `size` oldest of those newer than it.
ListPage List(Db& db, const Filter& filter, std::int64_t before, std::int64_t after, int size);
// How many the filter finds, counting no further than `cap`.
std::int64_t CountFound(Db& db, const Filter& filter, std::int64_t cap);

struct Record {
  std::int64_t id = 0;
  std::string name, form, file, sender, state, note, decided_by, hash;
  std::int64_t received = 0, decided_at = 0;
};
std::optional<Record> Find(Db& db, std::int64_t id);

// A decision and its note, made by `user`, kept in the application's notes; a state ""
// keeps the state and adds the note alone. False for no such application.
bool Decide(Db& db, std::int64_t id, const std::string& state, const std::string& note,
            const std::string& user, std::int64_t now);

// What the reviewers wrote of an application, oldest first, each with the state it was
// given (or kept) then.
struct Note {
  std::string author, state, body;
  std::int64_t at = 0;
};
std::vector<Note> Notes(Db& db, std::int64_t id);

// Where an imported application came from, as the spool's applications.log said.
struct SpoolSource {
  std::string node, alias, via, peer;  // via: door, ssh, telnet, local, or "" for an old line
  std::int64_t at = 0;
};
std::optional<SpoolSource> SourceOf(Db& db, std::int64_t id);
// Kept once for an application: a later import of the same file does not change it.
void KeepSource(Db& db, std::int64_t id, const SpoolSource& source);

// The export's rows older than `before` (0: from the newest), at most n of them:
// id, name, form, alias, real_name, received, sender, state, note.
Rows ExportBatch(Db& db, const Filter& filter, std::int64_t before, int n);

}  // namespace hq
