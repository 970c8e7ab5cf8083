// What the headquarters does with its store, apart from HTTP: taking applications in,
// users, logins, sessions, the limits on addresses.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hq/db.h"
#include "hq/form.h"

namespace hq {

// Settings kept in the store, so that every process sharing it applies the same.
struct Limits {
  int intake_per_hour = 20;  // applications one address may send in an hour of the clock
  int login_failures = 5;    // wrong passwords for one user from one address before a lock
  int lock_seconds = 60;     // how long the lock holds after the last of them
};
Limits ReadLimits(Db& db);
// Sets one of them by name ("intake_per_hour", "login_failures", "lock_seconds").
bool SetLimit(Db& db, const std::string& key, const std::string& value);

// The limits as a server applies them: read from the store at most every kSeconds.
class LimitsCache {
 public:
  static constexpr std::int64_t kSeconds = 5;
  explicit LimitsCache(Db& db) : db_(db) {}
  Limits Get(std::int64_t now);

 private:
  Db& db_;
  std::mutex mutex_;
  Limits limits_;
  std::int64_t read_at_ = 0;
  bool read_ = false;
};

std::string Hex(const std::string& bytes);
std::string Sha256Hex(const std::string& bytes);
// A JSON string of s, quotes included; its markup characters written \u00XX so that no
// receiver's page takes them for markup.
std::string JsonText(const std::string& s);
// Random bytes as hex, for tokens.
std::string RandomHex(std::size_t bytes);
// True when a and b are equal, taking the same time for every a of b's length.
bool SameSecret(const std::string& a, const std::string& b);

// What a user name is found by: its letters A to Z as a to z.
std::string NameKey(const std::string& name);

// The texts a search looks in: the handle, the short handle, the real name and every
// other text answer but the board's new-user password, in UTF-8.
std::string SearchText(const Application& app);
// The short handle as a search of one or two characters finds it.
std::string ShortKey(const Application& app);
std::string DiskName(const Application& app);

struct Stored {
  std::int64_t id = 0;
  bool first = true;  // false when the same bytes were already there
  std::string receipt;
};

// One application to keep, and what became of it.
struct Intake {
  const Application* app = nullptr;
  const std::string* bytes = nullptr;
  std::string sender;
  std::string addr;      // the group the limit counts (http::AddressGroup); unused without a limit
  int per_hour = 0;      // the address's limit an hour; 0 for none (an import)
  std::int64_t now = 0;  // when it came
  bool refused = false;  // over the limit: nothing kept
  bool prepaid = false;  // counted already, in a slot of the server's lease
  Stored stored;
};
// The slots of an address's hour a group asks for beyond its own requests, and those the
// store granted: the server's lease on the address's next requests, which it then takes
// without touching the counter. A busy address's counter is so not one row that every
// group waits on. Leased slots are counted, used or not: a limit is never passed, and a
// server that ends with slots unused has the address refused sooner within that hour.
struct Lease {
  std::int64_t ask = 0, granted = 0;
};
using Leases = std::map<std::pair<std::string, std::int64_t>, Lease>;  // by address and hour
// Keeps every one of them in one transaction (counting each against its address's limit);
// the same bytes are kept once. The new ones are counted in `shard` of their state's count,
// so that writers at once do not wait on one row.
// On PostgreSQL, `leases` are asked for and granted with the group.
void StoreAll(Db& db, std::vector<Intake*>& intakes, int shard = 0, Leases* leases = nullptr);
// Keeps one application in a transaction of its own.
Stored Store(Db& db, const Application& app, const std::string& bytes, const std::string& sender,
             std::int64_t now);

// The intake of a server: concurrent applications share one commit. The first to come
// while a writer is free writes all that are waiting, in one transaction; each request
// is answered when the commit holding it is on disk. SQLite takes one writer at a time;
// PostgreSQL commits several at once, and a writer waiting on the server's disk leaves
// the server's processors to the others. More writers make smaller groups, each paying a
// statement and a commit: six did most at 64 connections (docs/hq.md).
class GroupCommit {
 public:
  static constexpr std::size_t kMaxGroup = 256;
  static constexpr int kPostgresWriters = 6;
  static constexpr std::int64_t kMostLeased = 1024;
  explicit GroupCommit(Db& db) : db_(db), most_writers_(db.postgres() ? kPostgresWriters : 1) {}
  // Keeps it, or refuses it over its limit; throws the store's error.
  void Keep(Intake& intake);
  // True when the address has used its hour already: a read, never the writer, and for
  // an address known to be over, or read a moment ago and under, not even that.
  bool OverLimit(const std::string& addr, std::int64_t now, int per_hour);

 private:
  struct Waiting {
    Intake* intake = nullptr;
    bool taken = false;  // in a group being written
    bool done = false;
    std::exception_ptr error;
    // Woken alone, when its group is written or a writer is free: the many others that
    // wait would each take the lock only to wait again.
    std::condition_variable wake;
  };
  Db& db_;
  std::mutex mutex_;
  std::vector<Waiting*> queue_;
  const int most_writers_;
  int writers_ = 0;
  unsigned shard_busy_ = 0;  // a bit for each writer's shard in use
  // Addresses found over their limit, with the hour and the limit they were over.
  std::map<std::string, std::pair<std::int64_t, int>> over_;
  // Addresses found under their limit: the count read, with what this process has taken
  // since, for a few seconds (another process sharing the store counts too).
  struct Counted {
    std::int64_t hour = 0, n = 0, read_at = 0;
  };
  std::map<std::string, Counted> counted_;
  // The slots leased for an address's hour and not used yet; the next lease asks for
  // twice the last (an address that sends one an hour asks for none); the limit they
  // were leased under.
  struct Held {
    std::int64_t left = 0, next = 1;
    int limit = 0;
  };
  std::map<std::pair<std::string, std::int64_t>, Held> held_;
  std::size_t held_sweep_ = 1000;
  bool Prepay(Intake& in, Leases& leases);
};
// The hour of the clock a time falls in, as the intake counters number them.
inline std::int64_t Hour(std::int64_t now) { return now / 3600; }

// Users. Names are 1 to 64 bytes without blanks, one user whatever their case, kept as
// first written. False when the name is taken (or empty).
bool AddUser(Db& db, const std::string& name, const std::string& password, std::int64_t now);
// A new password; the user's sessions end. False for no such user.
bool ChangePassword(Db& db, const std::string& name, const std::string& password);
// Removes the user and ends their sessions; the decisions keep the name they were made
// under. False for no such user.
bool DeleteUser(Db& db, const std::string& name);
struct UserInfo {
  std::string name;
  std::int64_t last_login = 0;  // 0 for never
};
std::vector<UserInfo> Users(Db& db);
// Ends every session; how many there were.
std::int64_t EndAllSessions(Db& db);

// Password checks run at most this many at a time: Argon2id as libsodium's interactive
// limits take it needs 64 MiB each.
constexpr int kPasswordChecksAtOnce = 2;

struct Login {
  enum Result { kOk, kWrong, kLocked } result = kWrong;
  std::int64_t user = 0;
  std::string name;  // as the store keeps it, for kOk
};
// A login: the attempt is counted for the name (without case) and the address group
// before the password is checked, so that at most login_failures checks are made in a
// lock's time however many arrive at once; a right password clears the count.
Login LogIn(Db& db, const std::string& name, const std::string& password, const std::string& addr,
            std::int64_t now, const Limits& limits);

constexpr std::int64_t kSessionSeconds = 12 * 3600;
// A new session; the token goes to the browser, only its hash into the store.
std::string NewSession(Db& db, std::int64_t user, std::int64_t now);
struct Session {
  std::int64_t user = 0;
  std::string user_name;
};
std::optional<Session> FindSession(Db& db, const std::string& token, std::int64_t now);
void EndSession(Db& db, const std::string& token);
// The form token that goes with a session's (or a login page's) secret.
std::string CsrfToken(const std::string& secret);

// Removes what has aged out: intake counters of past hours, login counts a day old,
// sessions past their end.
void Tidy(Db& db, std::int64_t now);

}  // namespace hq
