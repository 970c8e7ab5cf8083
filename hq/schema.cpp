#include "hq/schema.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>

#include "hq/form.h"
#include "hq/log.h"
#include "hq/service.h"

namespace hq {

namespace {

struct Step {
  const char* sql;                    // a statement, or
  void (*run)(Db&, Conn&) = nullptr;  // what SQL alone cannot do
};
struct Migration {
  int version;
  const char* what;
  std::vector<Step> steps;
};

// The tables of 1.0.0, which made them when missing and kept no version.
const char* const k100Tables[] = {"settings", "users",          "applications", "answers",
                                  "hits",     "login_failures", "sessions"};

// Names are one user whatever their case: each gets the key it is found by. Two names of
// an older store that differ only in case cannot both keep theirs; which one is to go is
// the admin's choice, not the program's.
void KeyUserNames(Db&, Conn& c) {
  std::map<std::string, std::string> seen;
  for (const Row& u : c.Exec("SELECT id, name FROM users ORDER BY id")) {
    const std::string key = NameKey(u[1]);
    auto [it, fresh] = seen.emplace(key, u[1]);
    if (!fresh)
      throw DbError("the users '" + it->second + "' and '" + u[1] +
                    "' differ only in case, which now makes them one; rename or delete one of "
                    "them with tvx-hq 1.0.0 (or in the store: UPDATE users SET name = ... WHERE "
                    "id = " +
                    u[0] + ") and start again");
    c.Exec("UPDATE users SET name_key = $1 WHERE id = $2",
           {Text(key), Int(std::atoll(u[0].c_str()))});
  }
}

// Every stored application into the search index, read again from its file.
void IndexApplications(Db&, Conn& c) {
  std::int64_t after = 0;
  for (;;) {
    Rows batch = c.Exec(
        "SELECT id, name, file, alias, real_name FROM applications WHERE id > $1 ORDER BY id"
        " LIMIT 500",
        {Int(after)});
    if (batch.empty()) return;
    for (const Row& a : batch) {
      after = std::atoll(a[0].c_str());
      Refusal why;
      std::optional<Application> app = Parse(a[1], a[2], why);
      c.Exec("INSERT INTO app_search (rowid, body) VALUES ($1, $2)",
             {Int(after), Text(app ? SearchText(*app) : a[3] + "\n" + a[4])});
      if (app)
        c.Exec("UPDATE applications SET short_key = $1 WHERE id = $2",
               {Text(ShortKey(*app)), Int(after)});
    }
  }
}

// 1.0.0 made its store as the umask let it, readable by every local user as a rule.
void MakePrivate(Db& db, Conn&) {
  if (db.postgres()) return;
  for (const char* tail : {"", "-wal", "-shm"}) {
    const std::string file = db.where() + tail;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) chmod(file.c_str(), 0600);
  }
}

const std::vector<Migration>& Migrations() {
  static const std::vector<Migration> all = {
      {1,
       "the tables of tvx-hq 1.0.0",
       {
           {"CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"},
           {"CREATE TABLE IF NOT EXISTS users (id {id}, name TEXT NOT NULL UNIQUE,"
            " pwhash TEXT NOT NULL, created {int} NOT NULL)"},
           {"CREATE TABLE IF NOT EXISTS applications (id {id}, hash TEXT NOT NULL UNIQUE,"
            " name TEXT NOT NULL, form TEXT NOT NULL, alias TEXT NOT NULL,"
            " real_name TEXT NOT NULL, file {blob} NOT NULL, received {int} NOT NULL,"
            " sender TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'new',"
            " note TEXT NOT NULL DEFAULT '', decided_by TEXT, decided_at {int})"},
           {"CREATE TABLE IF NOT EXISTS answers (application {int} NOT NULL REFERENCES"
            " applications(id), line INTEGER NOT NULL, field TEXT NOT NULL, value TEXT NOT NULL,"
            " PRIMARY KEY (application, line))"},
           {"CREATE TABLE IF NOT EXISTS hits (addr TEXT NOT NULL, at {int} NOT NULL)"},
           {"CREATE INDEX IF NOT EXISTS hits_addr ON hits (addr, at)"},
           {"CREATE TABLE IF NOT EXISTS login_failures (addr TEXT NOT NULL, at {int} NOT NULL)"},
           {"CREATE INDEX IF NOT EXISTS login_failures_addr ON login_failures (addr, at)"},
           {"CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY,"
            " user_id {int} NOT NULL REFERENCES users(id), expires {int} NOT NULL)"},
       }},
      {2,
       "user names without case, counters for the limits, the search index, counts by state",
       {
           {nullptr, MakePrivate},
           {"ALTER TABLE users ADD COLUMN name_key TEXT"},
           {"ALTER TABLE users ADD COLUMN last_login {int}"},
           {nullptr, KeyUserNames},
           {"CREATE UNIQUE INDEX users_by_key ON users (name_key)"},
           // A counter an address and hour, and one a user name and address, instead of
           // a row a request.
           {"DROP TABLE hits"},
           {"CREATE TABLE intake_counts (addr TEXT NOT NULL, hour {int} NOT NULL,"
            " n {int} NOT NULL, PRIMARY KEY (addr, hour))"},
           {"DROP TABLE login_failures"},
           {"CREATE TABLE login_attempts (name_key TEXT NOT NULL, addr TEXT NOT NULL,"
            " n {int} NOT NULL, last {int} NOT NULL, PRIMARY KEY (name_key, addr))"},
           // The answers' rows were never read: the file holds them, the index finds them.
           {"DROP TABLE answers"},
           {"ALTER TABLE applications ADD COLUMN short_key TEXT NOT NULL DEFAULT ''"},
           {"{trigrams}"},
           {"{search_table}"},
           {"{search_index}"},
           {nullptr, IndexApplications},
           {"CREATE INDEX applications_short ON applications (short_key)"},
           {"CREATE INDEX applications_state ON applications (state, id)"},
           {"CREATE TABLE app_counts (state TEXT PRIMARY KEY, n {int} NOT NULL)"},
           {"INSERT INTO app_counts (state, n) SELECT state, count(*) FROM applications"
            " GROUP BY state"},
           {"INSERT INTO app_counts (state, n) VALUES ('new', 0), ('accepted', 0),"
            " ('declined', 0) ON CONFLICT (state) DO NOTHING"},
       }},
      {3,
       "the queue of notifications",
       {
           // One row an application to tell of, until a POST of it has been answered 2xx.
           {"CREATE TABLE notify_queue (id {id}, application {int} NOT NULL REFERENCES"
            " applications(id), tries {int} NOT NULL DEFAULT 0, due {int} NOT NULL,"
            " claimed_until {int} NOT NULL DEFAULT 0, last_error TEXT)"},
           {"CREATE INDEX notify_queue_due ON notify_queue (due)"},
       }},
      {4,
       "notes kept one by one, the source of imported applications",
       {
           {"CREATE TABLE notes (id {id}, application {int} NOT NULL REFERENCES"
            " applications(id), author TEXT NOT NULL, at {int} NOT NULL, state TEXT NOT NULL,"
            " body TEXT NOT NULL)"},
           {"CREATE INDEX notes_application ON notes (application, id)"},
           // The one note each application had, with the decision it went with.
           {"INSERT INTO notes (application, author, at, state, body)"
            " SELECT id, COALESCE(decided_by, ''), COALESCE(decided_at, received), state, note"
            " FROM applications WHERE decided_by IS NOT NULL OR note <> '' ORDER BY id"},
           {"CREATE TABLE app_sources (application {int} PRIMARY KEY REFERENCES"
            " applications(id), node TEXT NOT NULL, alias TEXT NOT NULL, via TEXT NOT NULL,"
            " peer TEXT NOT NULL, at {int} NOT NULL)"},
       }},
      {5,
       "counts by state in shards, keys compared byte by byte",
       {
           {"{bytewise_keys}"},
           // A row for each writer, so that concurrent commits do not wait on one row;
           // a state's count is the sum of its shards. The key changes, so the table is
           // made anew.
           {"CREATE TABLE app_counts_by_shard (state TEXT NOT NULL, shard {int} NOT NULL,"
            " n {int} NOT NULL, PRIMARY KEY (state, shard))"},
           {"INSERT INTO app_counts_by_shard (state, shard, n) SELECT state, 0, n FROM app_counts"},
           {"DROP TABLE app_counts"},
           {"ALTER TABLE app_counts_by_shard RENAME TO app_counts"},
       }},
  };
  return all;
}

void SetVersion(Conn& c, bool postgres, int version) {
  if (postgres) {
    c.Exec("DELETE FROM tvx_schema");
    c.Exec("INSERT INTO tvx_schema (version) VALUES ($1)", {Int(version)});
  } else {
    // A pragma takes no bound value; the number is the program's own.
    c.Exec("PRAGMA user_version = " + std::to_string(version));
  }
}

std::set<std::string> Tables(Conn& c, bool postgres) {
  std::set<std::string> names;
  for (const Row& r :
       c.Exec(postgres ? "SELECT tablename FROM pg_tables WHERE schemaname = current_schema()"
                       : "SELECT name FROM sqlite_master WHERE type = 'table'"))
    names.insert(r[0]);
  return names;
}

// A store of version 0 is new, or made by 1.0.0 (true); anything between is not one of ours.
bool CheckUnversioned(Conn& c, bool postgres, const std::string& where) {
  const std::set<std::string> have = Tables(c, postgres);
  std::string missing;
  int found = 0;
  for (const char* t : k100Tables) {
    if (have.count(t))
      ++found;
    else
      missing += std::string(missing.empty() ? "" : ", ") + t;
  }
  if (found != 0 && !missing.empty())
    throw DbError(where + ": holds some of tvx-hq's tables but not " + missing +
                  "; not a store this program can take");
  return found != 0;
}

}  // namespace

int SchemaVersion(Conn& c, bool postgres) {
  Rows r = c.Exec(postgres ? "SELECT max(version) FROM tvx_schema" : "PRAGMA user_version");
  return r.empty() ? 0 : std::atoi(r[0][0].c_str());
}

void Migrate(Db& db) {
  const bool pg = db.postgres();
  const std::string shown = pg ? std::string("the PostgreSQL store") : db.where();
  Db::Lease c = db.Get();
  if (pg) {
    // Servers starting together on one database: one migrates, the others then find it
    // done. Any number at all that they agree on.
    c->Exec("SELECT pg_advisory_lock(7364981)");
  }
  try {
    if (pg) c->Exec("CREATE TABLE IF NOT EXISTS tvx_schema (version INTEGER NOT NULL)");
    for (;;) {
      c->Begin();
      int version = SchemaVersion(*c, pg);
      if (version > kSchemaVersion)
        throw DbError(shown + ": the store is at schema version " + std::to_string(version) +
                      ", newer than this tvx-hq's " + std::to_string(kSchemaVersion) +
                      "; run the tvx-hq that wrote it, or a newer one");
      // 1.0.0's tables are migration 1's as it made them; the next one's transaction
      // writes the number, so that a store that cannot be upgraded is left as it was.
      const bool found = version == 0 && CheckUnversioned(*c, pg, shown);
      if (found) version = 1;
      const Migration* m =
          version < kSchemaVersion ? &Migrations().at(static_cast<std::size_t>(version)) : nullptr;
      if (m) {
        for (const Step& s : m->steps) {
          if (s.sql)
            c->Exec(s.sql);
          else
            s.run(db, *c);
        }
      }
      if (m || found) SetVersion(*c, pg, m ? m->version : version);
      c->Exec("COMMIT");
      if (found) Log("store.found", {F("version", 1), F("what", "a store of tvx-hq 1.0.0")});
      if (!m) break;
      Log("store.migrated", {F("version", m->version), F("what", m->what)});
    }
  } catch (...) {
    try {
      c->Exec("ROLLBACK");
    } catch (...) {
    }
    c.Discard();  // and with it the advisory lock
    throw;
  }
  if (pg) c->Exec("SELECT pg_advisory_unlock(7364981)");
}

}  // namespace hq
