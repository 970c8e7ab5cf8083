/*
 * Turns a reviewer's filter into SQL and reads or changes the stored applications through it. For
 * builds a Query of conditions and bound values, and List, CountFound and ExportBatch each add
 * their own columns, page edge and limit to it. Pages are cut by id instead of by offset, so the
 * key that orders the rows also marks where the next page starts. Decide writes the state, the
 * counts, the latest note and the note history in one transaction, and CountStates and Notes read
 * back what it left.
 */
#include "hq/review.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/cp437.h"
#include "hq/form.h"
#include "hq/service.h"

namespace hq {

namespace {

// Counts the bytes that do not continue a UTF-8 character (10xxxxxx), so "é", the two bytes C3 A9,
// is one character.
std::size_t Characters(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// A query of the applications a filter finds, in pieces: FROM, the conditions, the key
// that orders them. A search reads the index first, in the index's own order.
struct Query {
  // Both are written with the table's alias in them: `from` starts with a space, and `key` must
  // name a table that `from` brings in.
  std::string from, key;
  std::vector<std::string> where;
  std::vector<Param> params;

  // Binds a value and returns its placeholder: the first is $1, the next $2. The text returned
  // belongs in the statement that is run with these same params, or the numbers no longer match.
  std::string Next(Param p) {
    params.push_back(std::move(p));
    return "$" + std::to_string(params.size());
  }
  // Joins the filter's own conditions and the caller's `more` with AND; with neither there is no
  // WHERE at all.
  std::string Sql(const std::string& columns, const std::vector<std::string>& more,
                  const std::string& tail) const {
    std::string s = "SELECT " + columns + from;
    const char* sep = " WHERE ";
    for (const std::vector<std::string>* list : {&where, &more})
      for (const std::string& w : *list) {
        s += sep + w;
        sep = " AND ";
      }
    return s + tail;
  }
};

// Leaves `where` empty for an empty filter, which then finds all applications. Text and state
// together narrow each other.
Query For(Db& db, const Filter& f) {
  Query q;
  q.from = " FROM applications a";
  q.key = "a.id";
  if (!f.text.empty()) {
    std::vector<std::string> forms = {f.text};
    if (AsTyped(f.text) != f.text) forms.push_back(AsTyped(f.text));
    if (Characters(f.text) < kTrigram) {
      // Too short for a trigram: the short handles of that many characters.
      std::string in;
      // One placeholder for each form, so two forms give "a.short_key IN ($1, $2)" and a state
      // after them becomes $3.
      for (const std::string& s : forms) in += (in.empty() ? "" : ", ") + q.Next(Text(NameKey(s)));
      q.where.push_back("a.short_key IN (" + in + ")");
    } else {
      // The index's rowid is the application's id, so page edges compare the same numbers whether
      // or not there is a search.
      q.from = " FROM app_search s JOIN applications a ON a.id = s.rowid";
      q.key = "s.rowid";
      q.where.push_back("s.body {matches} " + q.Next(Text(db.SearchPattern(forms))));
    }
  }
  if (!f.state.empty()) q.where.push_back("a.state = " + q.Next(Text(f.state)));
  return q;
}

constexpr const char* kListed = "a.id, a.alias, a.real_name, a.form, a.received, a.state";

// Reads the columns by their place in kListed. Listed declares `received` last, hence column 5
// before column 4; a change to either order has to be made here too.
std::vector<Listed> ListedRows(const Rows& rows) {
  std::vector<Listed> out;
  for (const Row& r : rows)
    out.push_back({std::atoll(r[0].c_str()), r[1], r[2], r[3], r[5], std::atoll(r[4].c_str())});
  return out;
}

// Whether the filter finds any beyond `id` in the direction `op` ("<" or ">").
bool Beyond(Conn& c, Query q, const char* op, std::int64_t id) {
  // `q` is a copy, so the value bound here does not reach the caller's query.
  const std::string cond = q.key + " " + op + " " + q.Next(Int(id));
  return !c.Exec(q.Sql("1", {cond}, " LIMIT 1"), q.params).empty();
}

}  // namespace

// Sums the shards of each state. A state without rows stays 0, and one not in kStates is left out.
Counts CountStates(Db& db) {
  Counts out;
  for (const Row& r : db.Get()->Exec("SELECT state, sum(n) FROM app_counts GROUP BY state"))
    for (std::size_t i = 0; i < 3; ++i)
      if (r[0] == kStates[i]) out.by_state[i] = std::atoll(r[1].c_str());
  return out;
}

// With both edges given, `after` wins and `before` is ignored.
ListPage List(Db& db, const Filter& filter, std::int64_t before, std::int64_t after, int size) {
  Query q = For(db, filter);
  Db::Lease c = db.Get();
  ListPage page;
  std::vector<std::string> edge;
  // One row more than the page shows tells whether there is another: with size 50, a 51st row sets
  // the flag and is dropped.
  const std::string limit = " LIMIT " + std::to_string(size + 1);
  if (after > 0) {
    // The edge is bound in a copy, since `q` goes on to Beyond without it and a value with no
    // placeholder would be left over.
    Query up = q;
    edge.push_back(q.key + " > " + up.Next(Int(after)));
    page.rows = ListedRows(
        c->Exec(up.Sql(kListed, edge, " ORDER BY " + q.key + " ASC" + limit), up.params));
    page.newer = page.rows.size() > static_cast<std::size_t>(size);
    // Read oldest first, the extra row is the newest one, farthest from `after`; it goes before
    // the rows are turned round.
    if (page.newer) page.rows.pop_back();
    std::reverse(page.rows.begin(), page.rows.end());
    // "< after + 1" takes in the row `after` itself: coming up from 40, row 40 is already an older
    // one.
    page.older = Beyond(*c, q, "<", after + 1);
  } else {
    Query down = q;
    if (before > 0) edge.push_back(q.key + " < " + down.Next(Int(before)));
    page.rows = ListedRows(
        c->Exec(down.Sql(kListed, edge, " ORDER BY " + q.key + " DESC" + limit), down.params));
    page.older = page.rows.size() > static_cast<std::size_t>(size);
    if (page.older) page.rows.pop_back();
    page.newer = before > 0 && Beyond(*c, q, ">", before - 1);
  }
  return page;
}

// The inner LIMIT ends the scan: with a cap of 1000, 5000 matches give 1000, so a result equal to
// the cap means "at least".
std::int64_t CountFound(Db& db, const Filter& filter, std::int64_t cap) {
  Query q = For(db, filter);
  const std::string sql =
      "SELECT count(*) FROM (" + q.Sql("1", {}, " LIMIT " + std::to_string(cap)) + ") found";
  return std::atoll(db.Get()->Exec(sql, q.params).at(0).at(0).c_str());
}

std::optional<Record> Find(Db& db, std::int64_t id) {
  Rows r = db.Get()->Exec(
      "SELECT id, name, form, file, received, sender, state, note, decided_by, decided_at, hash"
      " FROM applications WHERE id = $1",
      {Int(id)});
  if (r.empty()) return std::nullopt;
  const Row& a = r[0];
  Record out;
  out.id = std::atoll(a[0].c_str());
  out.name = a[1];
  out.form = a[2];
  out.file = a[3];
  out.received = std::atoll(a[4].c_str());
  out.sender = a[5];
  out.state = a[6];
  out.note = a[7];
  out.decided_by = a[8];
  out.decided_at = std::atoll(a[9].c_str());
  out.hash = a[10];
  return out;
}

// The old state is read inside the transaction because the counts are moved away from it. From new
// to accepted, "new" gets -1 and "accepted" +1, so the total holds; deciding the same state again
// renews who and when but moves no count.
bool Decide(Db& db, std::int64_t id, const std::string& state, const std::string& note,
            const std::string& user, std::int64_t now) {
  return db.Transaction([&](Conn& c) {
    Rows r = c.Exec("SELECT state FROM applications WHERE id = $1{for_update}", {Int(id)});
    if (r.empty()) return false;
    const std::string was = r[0][0];
    if (!state.empty()) {
      c.Exec("UPDATE applications SET state = $1, decided_by = $2, decided_at = $3 WHERE id = $4",
             {Text(state), Text(user), Int(now), Int(id)});
      // The counts change in the same transaction as the state they count.
      if (was != state) {
        // Moved in shard 0, which the writers of the intake leave alone; a shard may go
        // below zero, the sums stay right.
        for (const auto& [what, by] : {std::pair{was, -1}, std::pair{state, 1}})
          c.Exec(
              "INSERT INTO app_counts (state, shard, n) VALUES ($1, 0, $2)"
              " ON CONFLICT (state, shard) DO UPDATE SET n = app_counts.n + excluded.n",
              {Text(what), Int(by)});
      }
    }
    // The application's own note is the latest, for the export.
    if (!note.empty())
      c.Exec("UPDATE applications SET note = $1 WHERE id = $2", {Text(note), Int(id)});
    // A row goes in even with an empty note, so a bare decision is in the history too.
    c.Exec("INSERT INTO notes (application, author, at, state, body) VALUES ($1, $2, $3, $4, $5)",
           {Int(id), Text(user), Int(now), Text(state.empty() ? was : state), Text(note)});
    return true;
  });
}

// Ordered by id, not by time, so notes of the same second keep the order they were written in.
std::vector<Note> Notes(Db& db, std::int64_t id) {
  std::vector<Note> out;
  for (const Row& r : db.Get()->Exec(
           "SELECT author, state, body, at FROM notes WHERE application = $1 ORDER BY id",
           {Int(id)}))
    out.push_back({r[0], r[1], r[2], std::atoll(r[3].c_str())});
  return out;
}

std::optional<SpoolSource> SourceOf(Db& db, std::int64_t id) {
  Rows r = db.Get()->Exec(
      "SELECT node, alias, via, peer, at FROM app_sources WHERE application = $1", {Int(id)});
  if (r.empty()) return std::nullopt;
  return SpoolSource{r[0][0], r[0][1], r[0][2], r[0][3], std::atoll(r[0][4].c_str())};
}

void KeepSource(Db& db, std::int64_t id, const SpoolSource& s) {
  db.Transaction([&](Conn& c) {
    return c.Exec(
        "INSERT INTO app_sources (application, node, alias, via, peer, at)"
        " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (application) DO NOTHING",
        {Int(id), Text(s.node), Text(s.alias), Text(s.via), Text(s.peer), Int(s.at)});
  });
}

// The caller passes the last row's id as the next `before`; applications arriving meanwhile have
// higher ids and do not shift the batches.
Rows ExportBatch(Db& db, const Filter& filter, std::int64_t before, int n) {
  Query q = For(db, filter);
  std::vector<std::string> edge;
  if (before > 0) edge.push_back(q.key + " < " + q.Next(Int(before)));
  return db.Get()->Exec(
      q.Sql("a.id, a.name, a.form, a.alias, a.real_name, a.received, a.sender, a.state, a.note",
            edge, " ORDER BY " + q.key + " DESC LIMIT " + std::to_string(n)),
      q.params);
}

}  // namespace hq
