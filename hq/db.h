// The store: SQLite for one machine, PostgreSQL for several. Every statement is written
// once, with $1, $2 ... for its values, which always go in bound, never into the SQL text,
// and with the words the two dialects spell differently as tokens (SQLite | PostgreSQL):
//
//   {id}          INTEGER PRIMARY KEY AUTOINCREMENT | BIGINT GENERATED ... AS IDENTITY ...
//   {int}         INTEGER | BIGINT
//   {blob}        BLOB | BYTEA
//   {matches}     MATCH, an FTS5 trigram query | ~*, a regular expression pg_trgm serves
//   {for_update}  nothing (there is one writer) | FOR UPDATE
//   {skip_locked} nothing | FOR UPDATE SKIP LOCKED
//   {search_table}, {search_index}, {trigrams}: the search index's statements
//
// A statement that is one token standing for nothing in a dialect is not run there.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace hq {

struct Param {
  enum Type { kText, kInt, kBlob, kTexts, kInts, kBlobs } type;
  std::string text;
  std::int64_t number = 0;
  // The arrays: one value for many rows (PostgreSQL only, "unnest($1::text[])").
  std::vector<std::string> texts;
  std::vector<std::int64_t> numbers;
};
inline Param Text(std::string s) { return {Param::kText, std::move(s), 0, {}, {}}; }
inline Param Int(std::int64_t n) { return {Param::kInt, {}, n, {}, {}}; }
inline Param Blob(std::string bytes) { return {Param::kBlob, std::move(bytes), 0, {}, {}}; }
inline Param Texts(std::vector<std::string> s) { return {Param::kTexts, {}, 0, std::move(s), {}}; }
inline Param Ints(std::vector<std::int64_t> n) { return {Param::kInts, {}, 0, {}, std::move(n)}; }
inline Param Blobs(std::vector<std::string> b) { return {Param::kBlobs, {}, 0, std::move(b), {}}; }

using Row = std::vector<std::string>;  // NULL reads as ""
using Rows = std::vector<Row>;

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for a postgresql:// (postgres://) URI, false for a SQLite file name.
bool IsPostgres(const std::string& where);

class Conn {
 public:
  virtual ~Conn() = default;
  // Runs one statement. Each is prepared once per connection and kept.
  Rows Exec(const std::string& sql, const std::vector<Param>& params = {}) {
    return Run(sql, params);
  }
  // Starts a transaction that will write (SQLite takes the write lock at once).
  virtual void Begin() = 0;
  // A connection inside a transaction, or one whose server went away, is not pooled.
  virtual bool Reusable() const = 0;
  // Its server went away (and so, most likely, the pool's other connections to it).
  virtual bool Lost() const { return false; }

 protected:
  virtual Rows Run(const std::string& sql, const std::vector<Param>& params) = 0;
};

class Db {
 public:
  // A file name (created 0600 when new), or a postgresql:// (postgres://) connection URI.
  // The schema is brought to this program's version unless `migrate` is false.
  static std::unique_ptr<Db> Open(const std::string& where, bool migrate = true);
  ~Db();

  bool postgres() const { return postgres_; }
  const std::string& where() const { return where_; }

  // The search's one value, for "{matches} $N": any of the texts, each taken literally.
  std::string SearchPattern(const std::vector<std::string>& any_of) const;

  // A connection of the pool for one piece of work; back to the pool when it goes, unless
  // it cannot be trusted any more.
  class Lease {
   public:
    Lease(Db& db, std::unique_ptr<Conn> c) : db_(db), conn_(std::move(c)) {}
    Lease(Lease&&) = default;
    ~Lease();
    Conn* operator->() { return conn_.get(); }
    Conn& operator*() { return *conn_; }
    // Closes the connection instead of pooling it.
    void Discard() { conn_.reset(); }

   private:
    Db& db_;
    std::unique_ptr<Conn> conn_;
  };
  Lease Get();

  // Runs body in one transaction: committed when it returns, rolled back when it throws.
  template <class F>
  auto Transaction(F body) {
    // SQLite has one writer at a time; the process's writers queue here in order rather
    // than in SQLite's busy handler, which sleeps and retries.
    std::unique_lock<std::mutex> one_writer(write_mutex_, std::defer_lock);
    if (!postgres_) one_writer.lock();
    Lease c = Get();
    c->Begin();
    try {
      auto result = body(*c);
      c->Exec("COMMIT");
      return result;
    } catch (...) {
      try {
        c->Exec("ROLLBACK");
      } catch (...) {
        // Whatever state it was left in, no later transaction may inherit it.
        c.Discard();
      }
      throw;
    }
  }

 private:
  Db() = default;
  std::unique_ptr<Conn> Connect();
  std::string where_;
  bool postgres_ = false;
  std::mutex mutex_;
  std::mutex write_mutex_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

// Writes a consistent copy of a live SQLite store to `file`, mode 0600, beside which it is
// made and then renamed; an existing file is replaced only when `overwrite` says so.
void Backup(Db& db, const std::string& file, bool overwrite);

}  // namespace hq
