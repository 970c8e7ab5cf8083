/*
 * Gives SQLite and PostgreSQL one calling interface: SQL with numbered parameters goes in and
 * every result cell comes back as a string. Opening a store picks the backend from the form of the
 * address, runs that backend's schema over a first connection and puts that connection in the idle
 * pool. A caller then leases a connection, runs statements on it, and the lease's destructor
 * returns it to the pool. Since a connection has one holder at a time, only the idle list needs a
 * mutex here. Failures of either library surface as DbError, with the message copied before the
 * library's object is released.
 */
#include "hq/db.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cctype>
#include <cstring>

namespace hq {

namespace {

// SQLite numbers its parameters ?1, ?2 ...; the statements are written $1, $2 ...
std::string ForSqlite(const std::string& sql) {
  // Only a dollar sign directly before a digit changes, so "$12" becomes "?12". The scan does not
  // parse SQL: the same pair inside a quoted literal would change too, which is one more reason to
  // bind values.
  std::string s = sql;
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == '$' && std::isdigit(static_cast<unsigned char>(s[i + 1]))) s[i] = '?';
  return s;
}

// One SQLite handle. It is opened with NOMUTEX, so SQLite does not serialize calls on it and two
// threads must not use it at the same time; the pool's leases keep to that.
class SqliteConn : public Conn {
 public:
  explicit SqliteConn(const std::string& file) {
    int rc =
        sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // A failed open usually still yields a handle, which holds the message and must be closed.
      // The handle is null when SQLite could not allocate it, and then the text comes from the
      // result code alone.
      std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      throw DbError(file + ": " + why);
    }
    sqlite3_busy_timeout(db_, 10000);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec("PRAGMA foreign_keys=ON");
  }
  ~SqliteConn() override { sqlite3_close(db_); }

  Rows Run(const std::string& sql, const std::vector<Param>& params) override {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, ForSqlite(sql).c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw DbError(sqlite3_errmsg(db_));
    // SQLite counts parameters from 1, so params[0] is bound to ?1. SQLITE_TRANSIENT makes SQLite
    // take its own copy of the bytes.
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      const int n = static_cast<int>(i) + 1;
      int rc = p.type == Param::kInt ? sqlite3_bind_int64(st, n, p.number)
               : p.type == Param::kBlob
                   ? sqlite3_bind_blob(st, n, p.text.data(), static_cast<int>(p.text.size()),
                                       SQLITE_TRANSIENT)
                   : sqlite3_bind_text(st, n, p.text.data(), static_cast<int>(p.text.size()),
                                       SQLITE_TRANSIENT);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        throw DbError(sqlite3_errmsg(db_));
      }
    }
    Rows rows;
    // Steps until SQLITE_DONE even for statements that return nothing, since it is the stepping
    // that carries them out. The error text is copied before the statement is finalized.
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        std::string why = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        throw DbError(why);
      }
      Row row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // Ask for the data first and the size second: reading an integer column as a blob converts
        // it to text, and the size must be that of the converted value. So 42 arrives as "42", as
        // it does from PostgreSQL. The pointer is null for NULL and for an empty blob, and both
        // become "".
        const void* data = sqlite3_column_blob(st, c);
        int size = sqlite3_column_bytes(st, c);
        row.emplace_back(data ? std::string(static_cast<const char*>(data), size) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
  }

  // A plain BEGIN takes no write lock, and a transaction that reads first and writes later can
  // then fail as busy without any waiting. With IMMEDIATE the wait happens here, before any work
  // is done.
  void Begin() override { Exec("BEGIN IMMEDIATE", {}); }

 private:
  sqlite3* db_ = nullptr;
};

// Used in both directions: it declares a blob parameter's type, and it marks the result columns
// that need unescaping.
constexpr Oid kByteaOid = 17;

class PgConn : public Conn {
 public:
  explicit PgConn(const std::string& uri) {
    pg_ = PQconnectdb(uri.c_str());
    if (PQstatus(pg_) != CONNECTION_OK) {
      std::string why = PQerrorMessage(pg_);
      PQfinish(pg_);
      throw DbError("PostgreSQL: " + why);
    }
    // The schema's "already exists" notices are no news.
    PQsetNoticeProcessor(
        pg_, [](void*, const char*) {}, nullptr);
    Exec("SET client_encoding TO 'UTF8'", {});
  }
  ~PgConn() override { PQfinish(pg_); }

  Rows Run(const std::string& sql, const std::vector<Param>& params) override {
    // Holds the decimal text that the pointers in values refer to, so it must live until
    // PQexecParams returns. It gets its full size at once because growing it later could move the
    // strings.
    std::vector<std::string> numbers(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    std::vector<Oid> types(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      if (p.type == Param::kInt) {
        numbers[i] = std::to_string(p.number);
        values[i] = numbers[i].c_str();
      } else {
        values[i] = p.text.data();
        lengths[i] = static_cast<int>(p.text.size());
      }
      // Blobs travel in binary format, with their length and type given. Text and numbers travel
      // as text with type 0, which leaves the server to infer the type from the statement; for
      // these libpq ignores the length and reads up to the terminating zero.
      formats[i] = p.type == Param::kBlob ? 1 : 0;
      types[i] = p.type == Param::kBlob ? kByteaOid : 0;
    }
    // The final 0 asks for results as text, which is why bytea columns are unescaped below instead
    // of being copied as they are.
    PGresult* r = PQexecParams(pg_, sql.c_str(), static_cast<int>(params.size()), types.data(),
                               values.data(), lengths.data(), formats.data(), 0);
    ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string why = PQresultErrorMessage(r);
      PQclear(r);
      // A connection the server dropped is not put back in the pool.
      if (PQstatus(pg_) != CONNECTION_OK) PQreset(pg_);
      throw DbError("PostgreSQL: " + why);
    }
    Rows rows;
    for (int t = 0; t < PQntuples(r); ++t) {
      Row row;
      for (int c = 0; c < PQnfields(r); ++c) {
        if (PQgetisnull(r, t, c)) {
          row.emplace_back();
        } else if (PQftype(r, c) == kByteaOid) {
          std::size_t n = 0;
          unsigned char* b =
              PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, t, c)), &n);
          row.emplace_back(reinterpret_cast<const char*>(b), n);
          PQfreemem(b);
        } else {
          row.emplace_back(PQgetvalue(r, t, c), static_cast<std::size_t>(PQgetlength(r, t, c)));
        }
      }
      rows.push_back(std::move(row));
    }
    PQclear(r);
    return rows;
  }

  void Begin() override { Exec("BEGIN", {}); }

 private:
  PGconn* pg_ = nullptr;
};

// Run in full at each opening, hence IF NOT EXISTS. A table that is already there stays as it is,
// so a column added here does not reach an existing database.
const char* kSqliteSchema[] = {
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE, pwhash TEXT NOT NULL, created INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS applications (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " hash TEXT NOT NULL UNIQUE, name TEXT NOT NULL, form TEXT NOT NULL,"
    " alias TEXT NOT NULL, real_name TEXT NOT NULL, file BLOB NOT NULL,"
    " received INTEGER NOT NULL, sender TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'new',"
    " note TEXT NOT NULL DEFAULT '', decided_by TEXT, decided_at INTEGER)",
    "CREATE TABLE IF NOT EXISTS answers (application INTEGER NOT NULL REFERENCES"
    " applications(id), line INTEGER NOT NULL, field TEXT NOT NULL, value TEXT NOT NULL,"
    " PRIMARY KEY (application, line))",
    "CREATE TABLE IF NOT EXISTS hits (addr TEXT NOT NULL, at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS hits_addr ON hits (addr, at)",
    "CREATE TABLE IF NOT EXISTS login_failures (addr TEXT NOT NULL, at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS login_failures_addr ON login_failures (addr, at)",
    "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id), expires INTEGER NOT NULL)",
};

// The same tables and columns as the SQLite list, so that one statement fits both; keep the two in
// step. BIGINT stands where 64 bits are needed, because PostgreSQL's INTEGER has 32. A table must
// come after the ones it references: users before sessions, applications before answers.
const char* kPgSchema[] = {
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS users (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE, pwhash TEXT NOT NULL, created BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS applications (id BIGINT GENERATED BY DEFAULT AS IDENTITY"
    " PRIMARY KEY, hash TEXT NOT NULL UNIQUE, name TEXT NOT NULL, form TEXT NOT NULL,"
    " alias TEXT NOT NULL, real_name TEXT NOT NULL, file BYTEA NOT NULL,"
    " received BIGINT NOT NULL, sender TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'new',"
    " note TEXT NOT NULL DEFAULT '', decided_by TEXT, decided_at BIGINT)",
    "CREATE TABLE IF NOT EXISTS answers (application BIGINT NOT NULL REFERENCES"
    " applications(id), line INTEGER NOT NULL, field TEXT NOT NULL, value TEXT NOT NULL,"
    " PRIMARY KEY (application, line))",
    "CREATE TABLE IF NOT EXISTS hits (addr TEXT NOT NULL, at BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS hits_addr ON hits (addr, at)",
    "CREATE TABLE IF NOT EXISTS login_failures (addr TEXT NOT NULL, at BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS login_failures_addr ON login_failures (addr, at)",
    "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY,"
    " user_id BIGINT NOT NULL REFERENCES users(id), expires BIGINT NOT NULL)",
};

// Any number at all that the processes sharing one server agree on.
constexpr const char* kSchemaLock = "SELECT pg_advisory_lock(7364981)";
constexpr const char* kSchemaUnlock = "SELECT pg_advisory_unlock(7364981)";

}  // namespace

std::unique_ptr<Db> Db::Open(const std::string& where) {
  // SQLite's memory statistics take one lock for every allocation of every connection,
  // which makes the threads' reads wait on each other.
  static const int once = [] {
    // This setting is accepted only before SQLite is initialized, so it has to precede the first
    // connection. The static initializer runs once, even when several threads open stores.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize();
  }();
  (void)once;
  std::unique_ptr<Db> db(new Db);
  db->where_ = where;
  db->postgres_ = where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
  std::unique_ptr<Conn> c = db->Connect();
  if (db->postgres_) {
    // Processes started together must not create the same tables at once.
    c->Exec(kSchemaLock);
    for (const char* sql : kPgSchema) c->Exec(sql);
    // The lock belongs to the session, and this connection goes on living in the pool, so without
    // the unlock other processes would wait at their own start. If a statement throws, destroying
    // the connection ends the session and frees the lock.
    c->Exec(kSchemaUnlock);
  } else {
    for (const char* sql : kSqliteSchema) c->Exec(sql);
  }
  // No mutex is needed yet, as no other thread can know this Db.
  db->idle_.push_back(std::move(c));
  return db;
}

Db::~Db() = default;

std::unique_ptr<Conn> Db::Connect() {
  if (postgres_) return std::make_unique<PgConn>(where_);
  return std::make_unique<SqliteConn>(where_);
}

// The mutex covers only the idle list. A new connection is opened after it is released, so a slow
// connect does not hold up threads that could reuse one. There is no upper limit: the pool grows
// to the largest number of leases held at once.
Db::Lease Db::Get() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(c));
    }
  }
  return Lease(*this, Connect());
}

Db::Lease::~Lease() {
  // A lease that was moved from has no connection to give back. The others reach into the Db here,
  // so the Db must outlive its leases.
  if (!conn_) return;
  std::lock_guard<std::mutex> lock(db_.mutex_);
  db_.idle_.push_back(std::move(conn_));
}

}  // namespace hq
