// The store: SQLite for one machine, PostgreSQL for several. Every statement is written
// once with $1, $2 ... and every value goes in bound, never into the SQL text.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace hq {

struct Param {
  enum Type { kText, kInt, kBlob } type;
  std::string text;
  std::int64_t number = 0;
};
inline Param Text(std::string s) { return {Param::kText, std::move(s), 0}; }
inline Param Int(std::int64_t n) { return {Param::kInt, {}, n}; }
inline Param Blob(std::string bytes) { return {Param::kBlob, std::move(bytes), 0}; }

using Row = std::vector<std::string>;  // NULL reads as ""
using Rows = std::vector<Row>;

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Conn {
 public:
  virtual ~Conn() = default;
  Rows Exec(const std::string& sql, const std::vector<Param>& params = {}) {
    return Run(sql, params);
  }
  // Starts a transaction that will write (SQLite takes the write lock at once).
  virtual void Begin() = 0;

 protected:
  virtual Rows Run(const std::string& sql, const std::vector<Param>& params) = 0;
};

class Db {
 public:
  // A file name, or a postgresql:// (postgres://) connection URI. Creates the schema.
  static std::unique_ptr<Db> Open(const std::string& where);
  ~Db();

  bool postgres() const { return postgres_; }

  // A connection of the pool for one piece of work; back to the pool when it goes.
  class Lease {
   public:
    Lease(Db& db, std::unique_ptr<Conn> c) : db_(db), conn_(std::move(c)) {}
    Lease(Lease&&) = default;
    ~Lease();
    Conn* operator->() { return conn_.get(); }
    Conn& operator*() { return *conn_; }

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

}  // namespace hq
