/*
 * Keeps the rules behind the HTTP side in database tables: limits, applications, request counts,
 * users, failed logins and sessions. Work of several statements that belong together runs in one
 * transaction. A login asks LoginLocked, then CheckPassword, then reports to LoginFailed or
 * LoginSucceeded, and NewSession comes last; after that FindSession and EndSession work from the
 * token. libsodium expects sodium_init to have run before its functions are used.
 */
#include "hq/service.h"

#include <sodium.h>

#include <cstdlib>

namespace hq {

namespace {

// Text that is no number reads as 0 through atoi, so SetLimit's check for digits matters here.
int Setting(Db& db, const char* key, int fallback) {
  Rows r = db.Get()->Exec("SELECT value FROM settings WHERE key = $1", {Text(key)});
  if (r.empty()) return fallback;
  return std::atoi(r[0][0].c_str());
}

}  // namespace

// The values a new Limits starts with serve as the fallbacks, so the defaults stand in one place.
Limits ReadLimits(Db& db) {
  Limits l;
  l.intake_per_hour = Setting(db, "intake_per_hour", l.intake_per_hour);
  l.login_failures = Setting(db, "login_failures", l.login_failures);
  l.lock_seconds = Setting(db, "lock_seconds", l.lock_seconds);
  return l;
}

bool SetLimit(Db& db, const std::string& key, const std::string& value) {
  // These must be the keys that ReadLimits asks for.
  if (key != "intake_per_hour" && key != "login_failures" && key != "lock_seconds") return false;
  // Nine digits always fit an int. Zero is accepted and shuts the door: an intake_per_hour of 0
  // refuses each post, a login_failures of 0 locks each address.
  if (value.empty() || value.size() > 9 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return false;
  db.Get()->Exec(
      "INSERT INTO settings (key, value) VALUES ($1, $2)"
      " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {Text(key), Text(value)});
  return true;
}

std::string Hex(const std::string& bytes) {
  // sodium_bin2hex also writes a closing zero, so there is one byte more, removed below: two bytes
  // need 5 and leave 4 digits.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                 bytes.size());
  out.pop_back();
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return Hex(std::string(reinterpret_cast<char*>(h), sizeof h));
}

// n counts bytes, so the result has twice as many characters.
std::string RandomHex(std::size_t n) {
  std::string b(n, '\0');
  randombytes_buf(b.data(), n);
  return Hex(b);
}

bool SameSecret(const std::string& a, const std::string& b) {
  // sodium_memcmp takes the same time wherever the bytes differ, but needs equal lengths. Two
  // empty strings do not match, so a missing token is never accepted.
  return a.size() == b.size() && !b.empty() && sodium_memcmp(a.data(), b.data(), b.size()) == 0;
}

std::string DiskName(const Application& app) {
  std::string s;
  // Works byte by byte, replacing what separates paths or drives: A/B becomes A_B before the
  // suffix.
  for (unsigned char b : app.short_handle)
    s += b == '/' || b == '\\' || b == ':' ? std::string("_") : ToUtf8(std::string(1, char(b)));
  return s + Suffix(app.form);
}

Stored Store(Db& db, const Application& app, const std::string& bytes, const std::string& sender,
             std::int64_t now) {
  const std::string hash = Sha256Hex(bytes);
  // One transaction, so an application is never left without its answers.
  Stored s = db.Transaction([&](Conn& c) {
    Stored out;
    Rows r = c.Exec(
        "INSERT INTO applications (hash, name, form, alias, real_name, file, received, sender)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (hash) DO NOTHING RETURNING id",
        {Text(hash), Text(DiskName(app)), Text(FormName(app.form)),
         Text(ToUtf8(app.Field("alias"))), Text(ToUtf8(app.Field("real_name"))), Blob(bytes),
         Int(now), Text(sender)});
    // No row back means that the hash was there already, and the earlier id is used. Inserting
    // first leaves no gap between look and insert for two posts of the same file.
    if (r.empty()) {
      out.first = false;
      out.id = std::atoll(
          c.Exec("SELECT id FROM applications WHERE hash = $1", {Text(hash)}).at(0).at(0).c_str());
      return out;
    }
    out.id = std::atoll(r[0][0].c_str());
    int line = 1;
    for (const Answer& a : app.answers)
      c.Exec("INSERT INTO answers (application, line, field, value) VALUES ($1, $2, $3, $4)",
             {Int(out.id), Int(line++), Text(a.rule->field), Text(ToUtf8(a.bytes))});
    return out;
  });
  // Built from id and hash alone, so a repeated file gets the same receipt.
  s.receipt = "TVX-" + std::to_string(s.id) + "-" + hash.substr(0, 12);
  return s;
}

// Counts over a sliding hour. The request is inserted before the count, hence <=: with a per_hour
// of 2, the third within the hour counts 3 and is refused. Refused ones stay recorded, so constant
// retrying keeps an address out.
bool IntakeAllowed(Db& db, const std::string& addr, std::int64_t now, int per_hour) {
  return db.Transaction([&](Conn& c) {
    c.Exec("DELETE FROM hits WHERE addr = $1 AND at <= $2", {Text(addr), Int(now - 3600)});
    c.Exec("INSERT INTO hits (addr, at) VALUES ($1, $2)", {Text(addr), Int(now)});
    Rows r = c.Exec("SELECT count(*) FROM hits WHERE addr = $1 AND at > $2",
                    {Text(addr), Int(now - 3600)});
    return std::atoll(r[0][0].c_str()) <= per_hour;
  });
}

namespace {
std::string HashPassword(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  // The string holds salt and cost settings along with the hash, so checking needs nothing else.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw DbError("out of memory hashing a password");
  return out;
}
}  // namespace

bool AddUser(Db& db, const std::string& name, const std::string& password) {
  if (name.empty()) return false;
  const std::string hash = HashPassword(password);
  // A taken name returns no row and keeps its old password.
  Rows r = db.Get()->Exec(
      "INSERT INTO users (name, pwhash, created) VALUES ($1, $2, $3)"
      " ON CONFLICT (name) DO NOTHING RETURNING id",
      {Text(name), Text(hash), Int(static_cast<std::int64_t>(time(nullptr)))});
  return !r.empty();
}

std::optional<std::int64_t> CheckPassword(Db& db, const std::string& name,
                                          const std::string& password) {
  // An unknown name costs a hash check all the same, so timing does not tell names.
  static const std::string dummy = HashPassword(RandomHex(16));
  Rows r = db.Get()->Exec("SELECT id, pwhash FROM users WHERE name = $1", {Text(name)});
  const std::string& hash = r.empty() ? dummy : r[0][1];
  bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  // The empty result is tested again, so that a match with the dummy hash can never log anyone in.
  if (r.empty() || !ok) return std::nullopt;
  return std::atoll(r[0][0].c_str());
}

// Login does not record tries made while locked, so they do not prolong the lock; it ends as old
// failures leave the window.
bool LoginLocked(Db& db, const std::string& addr, std::int64_t now, const Limits& limits) {
  Rows r = db.Get()->Exec("SELECT count(*) FROM login_failures WHERE addr = $1 AND at > $2",
                          {Text(addr), Int(now - limits.lock_seconds)});
  return std::atoll(r[0][0].c_str()) >= limits.login_failures;
}

void LoginFailed(Db& db, const std::string& addr, std::int64_t now) {
  db.Transaction([&](Conn& c) {
    // Failures older than a day go, so a lock_seconds above 86400 finds them gone.
    c.Exec("DELETE FROM login_failures WHERE addr = $1 AND at <= $2",
           {Text(addr), Int(now - 86400)});
    c.Exec("INSERT INTO login_failures (addr, at) VALUES ($1, $2)", {Text(addr), Int(now)});
    return 0;
  });
}

void LoginSucceeded(Db& db, const std::string& addr) {
  db.Transaction(
      [&](Conn& c) { return c.Exec("DELETE FROM login_failures WHERE addr = $1", {Text(addr)}); });
}

std::string NewSession(Db& db, std::int64_t user, std::int64_t now) {
  // Only the hash is stored, so the table's contents cannot serve as a cookie.
  const std::string token = RandomHex(32);
  db.Transaction([&](Conn& c) {
    c.Exec("DELETE FROM sessions WHERE expires <= $1", {Int(now)});
    return c.Exec("INSERT INTO sessions (token_hash, user_id, expires) VALUES ($1, $2, $3)",
                  {Text(Sha256Hex(token)), Int(user), Int(now + kSessionSeconds)});
  });
  return token;
}

std::optional<Session> FindSession(Db& db, const std::string& token, std::int64_t now) {
  // Spares a query for a missing or malformed cookie. Use does not extend a session, and one whose
  // expires equals now is already over.
  if (token.size() != 64) return std::nullopt;
  Rows r = db.Get()->Exec(
      "SELECT s.user_id, u.name FROM sessions s JOIN users u ON u.id = s.user_id"
      " WHERE s.token_hash = $1 AND s.expires > $2",
      {Text(Sha256Hex(token)), Int(now)});
  if (r.empty()) return std::nullopt;
  return Session{std::atoll(r[0][0].c_str()), r[0][1]};
}

void EndSession(Db& db, const std::string& token) {
  db.Transaction([&](Conn& c) {
    return c.Exec("DELETE FROM sessions WHERE token_hash = $1", {Text(Sha256Hex(token))});
  });
}

// A keyed hash of a fixed text with the secret as key: the same secret gives the same token, and
// the token does not reveal the secret. The 64 characters of a session token just fit the longest
// key; a longer secret would be cut.
std::string CsrfToken(const std::string& secret) {
  unsigned char out[32];
  static const char kWhat[] = "tvx-hq form token";
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(kWhat),
                     sizeof kWhat - 1, reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size() < crypto_generichash_KEYBYTES_MAX
                         ? secret.size()
                         : crypto_generichash_KEYBYTES_MAX);
  return Hex(std::string(reinterpret_cast<char*>(out), sizeof out));
}

}  // namespace hq
