// What the headquarters does with its store, apart from HTTP: taking applications in,
// users, sessions, the limits on addresses.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "hq/db.h"
#include "hq/form.h"

namespace hq {

// Settings kept in the store, so that every process sharing it applies the same.
struct Limits {
  int intake_per_hour = 20;  // applications one address may send in an hour
  int login_failures = 5;    // failed logins from one address before it is locked
  int lock_seconds = 60;     // how long it stays locked
};
Limits ReadLimits(Db& db);
// Sets one of them by name ("intake_per_hour", "login_failures", "lock_seconds").
bool SetLimit(Db& db, const std::string& key, const std::string& value);

std::string Hex(const std::string& bytes);
std::string Sha256Hex(const std::string& bytes);
// Random bytes as hex, for tokens.
std::string RandomHex(std::size_t bytes);
// True when a and b are equal, taking the same time for every a of b's length.
bool SameSecret(const std::string& a, const std::string& b);

struct Stored {
  std::int64_t id = 0;
  bool first = true;  // false when the same bytes were already there
  std::string receipt;
};
// Keeps an application under its name as the disk holds it; the same bytes are kept once.
Stored Store(Db& db, const Application& app, const std::string& bytes, const std::string& sender,
             std::int64_t now);
std::string DiskName(const Application& app);

// Counts one intake request of addr; false when it is over the hour's limit.
bool IntakeAllowed(Db& db, const std::string& addr, std::int64_t now, int per_hour);

// Users: false when the name is taken (or empty).
bool AddUser(Db& db, const std::string& name, const std::string& password);
// The user's id for a right name and password, else nothing; as slow for an unknown name.
std::optional<std::int64_t> CheckPassword(Db& db, const std::string& name,
                                          const std::string& password);

bool LoginLocked(Db& db, const std::string& addr, std::int64_t now, const Limits& limits);
void LoginFailed(Db& db, const std::string& addr, std::int64_t now);
void LoginSucceeded(Db& db, const std::string& addr);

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

}  // namespace hq
