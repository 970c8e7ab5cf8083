#include "hq/service.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hq {

namespace {

int Setting(Conn& c, const char* key, int fallback) {
  Rows r = c.Exec("SELECT value FROM settings WHERE key = $1", {Text(key)});
  if (r.empty()) return fallback;
  return std::atoi(r[0][0].c_str());
}

}  // namespace

Limits ReadLimits(Db& db) {
  Db::Lease c = db.Get();
  Limits l;
  l.intake_per_hour = Setting(*c, "intake_per_hour", l.intake_per_hour);
  l.login_failures = Setting(*c, "login_failures", l.login_failures);
  l.lock_seconds = Setting(*c, "lock_seconds", l.lock_seconds);
  return l;
}

bool SetLimit(Db& db, const std::string& key, const std::string& value) {
  if (key != "intake_per_hour" && key != "login_failures" && key != "lock_seconds") return false;
  if (value.empty() || value.size() > 9 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return false;
  db.Transaction([&](Conn& c) {
    return c.Exec(
        "INSERT INTO settings (key, value) VALUES ($1, $2)"
        " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {Text(key), Text(value)});
  });
  return true;
}

Limits LimitsCache::Get(std::int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_ || now >= read_at_ + kSeconds || now < read_at_) {
    limits_ = ReadLimits(db_);
    read_at_ = now;
    read_ = true;
  }
  return limits_;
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

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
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

std::string NameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string SearchText(const Application& app) {
  std::string s;
  for (const Answer& a : app.answers) {
    if (a.rule->kind != Kind::text || std::strcmp(a.rule->field, "nup") == 0 || a.bytes.empty())
      continue;
    if (!s.empty()) s += '\n';
    s += ToUtf8(a.bytes);
  }
  return s;
}

std::string ShortKey(const Application& app) { return NameKey(ToUtf8(app.short_handle)); }

std::string DiskName(const Application& app) {
  std::string s;
  // Works byte by byte, replacing what separates paths or drives: A/B becomes A_B before the
  // suffix.
  for (unsigned char b : app.short_handle)
    s += b == '/' || b == '\\' || b == ':' ? std::string("_") : ToUtf8(std::string(1, char(b)));
  return s + Suffix(app.form);
}

namespace {

// A group on PostgreSQL: one statement, one round trip, whatever its size, so that the
// server's time goes to the rows and not to waiting on the network. It writes the
// applications with their search texts first and the rows every group shares (the
// counters, the counts by state) last, just before its commit, so that concurrent groups
// wait on each other only there; its parts are read in that order.
//
// Each new application is queued for the web hook with it, when one is set, so that
// neither is kept without the other.
//
// It answers each application new to the store with its id, then each counter past the
// most it was allowed ($14) ends the statement with an error, and so writes nothing. The
// new applications are counted in the writer's own shard ($15).
constexpr const char* kKeepGroup =
    "WITH a AS (SELECT * FROM unnest($1::text[], $2::text[], $3::text[], $4::text[],"
    " $5::text[], $6::bytea[], $7::bigint[], $8::text[], $9::text[], $10::text[])"
    " WITH ORDINALITY"
    " AS a(hash, name, form, alias, real_name, file, received, sender, short_key, body, ord)),"
    " added AS (INSERT INTO applications (hash, name, form, alias, real_name, file, received,"
    " sender, short_key) SELECT hash, name, form, alias, real_name, file, received, sender,"
    " short_key FROM a ORDER BY ord ON CONFLICT (hash) DO NOTHING RETURNING id, hash),"
    " indexed AS (INSERT INTO app_search (rowid, body)"
    " SELECT added.id, a.body FROM added JOIN a USING (hash) RETURNING rowid),"
    " queued AS (INSERT INTO notify_queue (application, due)"
    " SELECT added.id, a.received FROM added JOIN a USING (hash)"
    " WHERE EXISTS (SELECT 1 FROM settings WHERE key = 'notify_url' AND value <> '')"
    " RETURNING application),"
    " counted AS (INSERT INTO intake_counts AS c (addr, hour, n)"
    " SELECT * FROM unnest($11::text[], $12::bigint[], $13::bigint[])"
    " ON CONFLICT (addr, hour) DO UPDATE SET n = c.n + excluded.n RETURNING addr, hour, n),"
    " counts AS (INSERT INTO app_counts AS s (state, shard, n)"
    " SELECT 'new', $15::bigint, count(*) FROM added"
    " ON CONFLICT (state, shard) DO UPDATE SET n = s.n + excluded.n RETURNING n)"
    " SELECT hash, id FROM added"
    " UNION ALL SELECT '', count(*) FROM indexed"
    " UNION ALL SELECT '', count(*) FROM queued"
    " UNION ALL SELECT '', CAST(CASE WHEN c.n <= m.most THEN '0'"
    " ELSE 'an intake counter past its limit' END AS bigint)"
    " FROM counted c JOIN unnest($11::text[], $12::bigint[], $14::bigint[]) AS m(addr, hour, most)"
    " USING (addr, hour)"
    " UNION ALL SELECT '', n FROM counts";
// The counters locked and read before any is counted up: a new one is made at 0, one
// already at the most any request of the group may reach is locked unchanged and not
// returned.
constexpr const char* kLockCounters =
    "INSERT INTO intake_counts AS c (addr, hour, n)"
    " SELECT addr, hour, 0 FROM unnest($1::text[], $2::bigint[]) AS u(addr, hour)"
    " ON CONFLICT (addr, hour) DO UPDATE SET n = c.n WHERE c.n < $3 RETURNING addr, hour, n";

void Receipt(Stored& out, const std::string& hash) {
  out.receipt = "TVX-" + std::to_string(out.id) + "-" + hash.substr(0, 12);
}

using Counter = std::pair<std::string, std::int64_t>;  // an address and an hour
struct Count {
  std::int64_t n = -1;  // as read (-1: over, or not read)
  std::int64_t taken = 0;
  std::int64_t least = 0;  // the lowest limit of the requests counted on it
};
// Ordered alike in every process, so that two groups lock their counters in one order.
using Counts = std::map<Counter, Count>;

// Writes a group's applications and counts them. With `counts` read (under their lock)
// requests over their limit are refused; without, every request is taken, and the
// statement fails, writing nothing, when that takes a counter past a limit.
void KeepGroup(Conn& c, std::vector<Intake*>& intakes, Counts& counts, bool read, int shard,
               Leases* leases) {
  std::vector<std::string> hash(intakes.size());
  std::map<std::string, std::size_t> first;  // hash -> the intake that keeps it
  struct {
    std::vector<std::string> hash, name, form, alias, real_name, file, sender, short_key, body;
    std::vector<std::int64_t> received;
  } rows;
  // Each request in its turn, as one after another would be taken.
  for (std::size_t i = 0; i < intakes.size(); ++i) {
    Intake* in = intakes[i];
    in->refused = false;
    if (in->per_hour > 0 && !in->prepaid) {
      Count& n = counts[{in->addr, Hour(in->now)}];
      if (read && (n.n < 0 || n.n + n.taken >= in->per_hour)) {
        in->refused = true;
        continue;
      }
      n.least = n.taken ? std::min<std::int64_t>(n.least, in->per_hour) : in->per_hour;
      ++n.taken;
    }
    hash[i] = Sha256Hex(*in->bytes);
    if (!first.emplace(hash[i], i).second) continue;
    const Application& app = *in->app;
    rows.hash.push_back(hash[i]);
    rows.name.push_back(DiskName(app));
    rows.form.push_back(FormName(app.form));
    rows.alias.push_back(ToUtf8(app.Field("alias")));
    rows.real_name.push_back(ToUtf8(app.Field("real_name")));
    rows.file.push_back(*in->bytes);
    rows.received.push_back(in->now);
    rows.sender.push_back(in->sender);
    rows.short_key.push_back(ShortKey(app));
    rows.body.push_back(SearchText(app));
  }
  if (first.empty()) return;
  std::vector<std::string> addrs;
  std::vector<std::int64_t> hours, taken, most;
  std::vector<std::pair<Lease*, std::int64_t>> granted;
  for (const auto& [counter, n] : counts) {
    if (!n.taken) continue;
    // A lease asked for: taken whole, or the statement fails and the group comes back
    // under the lock, where it gets what room is left.
    std::int64_t extra = 0;
    auto l = leases ? leases->find(counter) : Leases::iterator{};
    if (leases && l != leases->end()) {
      extra = read ? std::clamp<std::int64_t>(n.least - n.n - n.taken, 0, l->second.ask)
                   : l->second.ask;
      granted.emplace_back(&l->second, extra);
    }
    addrs.push_back(counter.first);
    hours.push_back(counter.second);
    taken.push_back(n.taken + extra);
    // Taken whole, a group stays under the lowest limit of its requests; counted one by
    // one under the lock, it comes to what was counted.
    most.push_back(read ? n.n + n.taken + extra : n.least);
  }
  std::map<std::string, std::pair<std::int64_t, bool>> ids;  // hash -> id, new
  for (const Row& r :
       c.Exec(kKeepGroup, {Texts(rows.hash), Texts(rows.name), Texts(rows.form), Texts(rows.alias),
                           Texts(rows.real_name), Blobs(rows.file), Ints(rows.received),
                           Texts(rows.sender), Texts(rows.short_key), Texts(rows.body),
                           Texts(addrs), Ints(hours), Ints(taken), Ints(most), Int(shard)}))
    if (!r[0].empty()) ids[r[0]] = {std::atoll(r[1].c_str()), true};
  for (auto& [lease, n] : granted) lease->granted = n;
  // The same bytes kept before, or by another process as that statement began.
  std::vector<std::string> missing;
  for (const auto& [h, i] : first)
    if (!ids.count(h)) missing.push_back(h);
  if (!missing.empty())
    for (const Row& r :
         c.Exec("SELECT hash, id FROM applications WHERE hash = ANY($1)", {Texts(missing)}))
      ids[r[0]] = {std::atoll(r[1].c_str()), false};
  for (std::size_t i = 0; i < intakes.size(); ++i) {
    if (intakes[i]->refused) continue;
    const auto& [id, fresh] = ids.at(hash[i]);
    Stored& out = intakes[i]->stored;
    out.id = id;
    out.first = fresh && first.at(hash[i]) == i;
    Receipt(out, hash[i]);
  }
}

void StoreGroup(Db& db, std::vector<Intake*>& intakes, int shard, Leases* leases) {
  // Most groups are well under their addresses' limits (a request from one known to be
  // over is refused before it comes here): taken whole, in one statement that is its
  // own transaction.
  try {
    Counts counts;
    KeepGroup(*db.Get(), intakes, counts, false, shard, leases);
    return;
  } catch (const DbError&) {
    // Past a limit (or the store failed): once more, the counters locked and read first.
  }
  if (leases)
    for (auto& [counter, lease] : *leases) lease.granted = 0;
  Counts counts;
  std::int64_t most = 0;
  for (Intake* in : intakes) {
    if (in->per_hour <= 0 || in->prepaid) continue;
    counts[{in->addr, Hour(in->now)}];
    most = std::max<std::int64_t>(most, in->per_hour);
  }
  db.Transaction([&](Conn& c) {
    std::vector<std::string> addrs;
    std::vector<std::int64_t> hours;
    for (const auto& [counter, n] : counts) {
      addrs.push_back(counter.first);
      hours.push_back(counter.second);
    }
    if (!counts.empty())
      for (const Row& r : c.Exec(kLockCounters, {Texts(addrs), Ints(hours), Int(most)}))
        counts[{r[0], std::atoll(r[1].c_str())}].n = std::atoll(r[2].c_str());
    KeepGroup(c, intakes, counts, true, shard, leases);
    return 0;
  });
}

}  // namespace

void StoreAll(Db& db, std::vector<Intake*>& intakes, int shard, Leases* leases) {
  if (db.postgres()) return StoreGroup(db, intakes, shard, leases);
  db.Transaction([&](Conn& c) {
    std::int64_t added = 0;
    // The search texts go in last, in one statement: once FTS5 is written in a transaction,
    // every later statement makes it write out what it holds, a segment each time.
    std::string search = "[";
    for (Intake* in : intakes) {
      in->refused = false;
      if (in->per_hour > 0 && !in->prepaid) {
        // Counted only while under the limit: a refused request writes nothing.
        Rows n = c.Exec(
            "INSERT INTO intake_counts (addr, hour, n) VALUES ($1, $2, 1)"
            " ON CONFLICT (addr, hour) DO UPDATE SET n = intake_counts.n + 1"
            " WHERE intake_counts.n < $3 RETURNING n",
            {Text(in->addr), Int(Hour(in->now)), Int(in->per_hour)});
        if (n.empty()) {
          in->refused = true;
          continue;
        }
      }
      const Application& app = *in->app;
      const std::string hash = Sha256Hex(*in->bytes);
      Stored& out = in->stored;
      Rows r = c.Exec(
          "INSERT INTO applications (hash, name, form, alias, real_name, file, received, sender,"
          " short_key) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)"
          " ON CONFLICT (hash) DO NOTHING RETURNING id",
          {Text(hash), Text(DiskName(app)), Text(FormName(app.form)),
           Text(ToUtf8(app.Field("alias"))), Text(ToUtf8(app.Field("real_name"))), Blob(*in->bytes),
           Int(in->now), Text(in->sender), Text(ShortKey(app))});
      if (r.empty()) {
        out.first = false;
        out.id = std::atoll(c.Exec("SELECT id FROM applications WHERE hash = $1", {Text(hash)})
                                .at(0)
                                .at(0)
                                .c_str());
      } else {
        out.first = true;
        out.id = std::atoll(r[0][0].c_str());
        if (search.size() > 1) search += ',';
        search += "[" + std::to_string(out.id) + "," + JsonText(SearchText(app)) + "]";
        // Queued with the application, so that neither is kept without the other; sent
        // later, by whichever server's sender claims it.
        c.Exec(
            "INSERT INTO notify_queue (application, due) SELECT $1, $2 FROM settings"
            " WHERE key = 'notify_url' AND value <> ''",
            {Int(out.id), Int(in->now)});
        ++added;
      }
      Receipt(out, hash);
    }
    if (added)
      c.Exec(
          "INSERT INTO app_counts (state, shard, n) VALUES ('new', $1, $2)"
          " ON CONFLICT (state, shard) DO UPDATE SET n = app_counts.n + excluded.n",
          {Int(shard), Int(added)});
    if (added)
      c.Exec(
          "INSERT INTO app_search (rowid, body) SELECT value ->> 0, value ->> 1 FROM json_each($1)",
          {Text(search + "]")});
    return 0;
  });
}

Stored Store(Db& db, const Application& app, const std::string& bytes, const std::string& sender,
             std::int64_t now) {
  Intake in;
  in.app = &app;
  in.bytes = &bytes;
  in.sender = sender;
  in.now = now;
  std::vector<Intake*> one{&in};
  StoreAll(db, one);
  return in.stored;
}

void GroupCommit::Keep(Intake& intake) {
  Waiting me;
  me.intake = &intake;
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(&me);
  while (!me.done) {
    if (me.taken || writers_ >= most_writers_) {
      me.wake.wait(lock);
      continue;
    }
    // A writer is free: this request writes all that wait, its own among them.
    ++writers_;
    // Each writer counts in a shard of its own, from 1 (0 is the decisions').
    int shard = 1;
    while (shard_busy_ & (1u << shard)) ++shard;
    shard_busy_ |= 1u << shard;
    std::vector<Waiting*> group;
    const std::size_t n = std::min(queue_.size(), kMaxGroup);
    group.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    Leases leases;
    for (Waiting* w : group) {
      w->taken = true;
      w->intake->prepaid = db_.postgres() && Prepay(*w->intake, leases);
    }
    lock.unlock();
    std::vector<Intake*> intakes;
    for (Waiting* w : group) intakes.push_back(w->intake);
    std::exception_ptr error;
    try {
      StoreAll(db_, intakes, shard, &leases);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    shard_busy_ &= ~(1u << shard);
    for (auto& [counter, lease] : leases) {
      if (error) continue;
      Held& h = held_[counter];
      h.left += lease.granted;
      if (lease.granted == lease.ask) h.next = std::min(2 * h.next, kMostLeased);
      auto k = counted_.find(counter.first);
      if (k != counted_.end() && k->second.hour == counter.second) k->second.n += lease.granted;
    }
    for (Waiting* w : group) {
      w->error = error;
      w->done = true;
      Intake& in = *w->intake;
      // Not kept: its slot is the lease's again.
      if (error && in.prepaid) ++held_[{in.addr, Hour(in.now)}].left;
      if (in.refused && over_.size() < 100000) over_[in.addr] = {Hour(in.now), in.per_hour};
      auto k = counted_.find(in.addr);
      if (!error && !in.refused && !in.prepaid && in.per_hour > 0 && k != counted_.end() &&
          k->second.hour == Hour(in.now))
        ++k->second.n;
    }
    --writers_;
    for (Waiting* w : group)
      if (w != &me) w->wake.notify_one();
    // The first still waiting may write the next group.
    if (!queue_.empty()) queue_.front()->wake.notify_one();
  }
  if (me.error) std::rethrow_exception(me.error);
}

// Under mutex_: takes a slot of the lease for the request's address and hour, or asks for
// the next lease with the group that counts it.
bool GroupCommit::Prepay(Intake& in, Leases& leases) {
  if (in.per_hour <= 0) return false;
  const std::pair<std::string, std::int64_t> counter{in.addr, Hour(in.now)};
  // What an address holds is kept while its hour lasts and it holds some; the rest is only
  // how much to ask for next time. Swept when the map has doubled since the last sweep.
  if (held_.size() > held_sweep_) {
    for (auto i = held_.begin(); i != held_.end();)
      i = i->first.second == counter.second && i->second.left > 0 ? std::next(i) : held_.erase(i);
    held_sweep_ = std::max<std::size_t>(1000, 2 * held_.size());
  }
  Held& h = held_[counter];
  // Slots leased under a higher limit than today's are not used.
  if (in.per_hour < h.limit) h.left = 0;
  h.limit = in.per_hour;
  if (h.left > 0) {
    --h.left;
    return true;
  }
  leases[counter].ask = h.next - 1;
  return false;
}

bool GroupCommit::OverLimit(const std::string& addr, std::int64_t now, int per_hour) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto h = held_.find({addr, Hour(now)});
        h != held_.end() && h->second.left > 0 && per_hour >= h->second.limit)
      return false;
    auto it = over_.find(addr);
    if (it != over_.end()) {
      // Over in this hour, under a limit no higher than today's.
      if (it->second.first == Hour(now) && per_hour <= it->second.second) return true;
      over_.erase(it);
    }
    if (!over_.empty() && over_.begin()->second.first != Hour(now) && over_.size() > 1000) {
      for (auto i = over_.begin(); i != over_.end();)
        i = i->second.first == Hour(now) ? std::next(i) : over_.erase(i);
    }
    auto k = counted_.find(addr);
    if (k != counted_.end() && k->second.hour == Hour(now) && now >= k->second.read_at &&
        now < k->second.read_at + LimitsCache::kSeconds && k->second.n < per_hour)
      return false;
    if (counted_.size() > 1000)
      for (auto i = counted_.begin(); i != counted_.end();)
        i = now >= i->second.read_at && now < i->second.read_at + LimitsCache::kSeconds
                ? std::next(i)
                : counted_.erase(i);
  }
  Rows r = db_.Get()->Exec("SELECT n FROM intake_counts WHERE addr = $1 AND hour = $2",
                           {Text(addr), Int(Hour(now))});
  const std::int64_t n = r.empty() ? 0 : std::atoll(r[0][0].c_str());
  const bool over = n >= per_hour;
  std::lock_guard<std::mutex> lock(mutex_);
  if (over && over_.size() < 100000) over_[addr] = {Hour(now), per_hour};
  if (!over && counted_.size() < 100000) counted_[addr] = {Hour(now), n, now};
  return over;
}

namespace {

std::string HashPassword(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw DbError("out of memory hashing a password");
  return out;
}

// At most kPasswordChecksAtOnce Argon2 checks at a time; the others wait their turn.
class CheckSlots {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    free_.wait(lock, [this] { return busy_ < kPasswordChecksAtOnce; });
    ++busy_;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  int busy_ = 0;
};
CheckSlots check_slots;

bool Verify(const std::string& hash, const std::string& password) {
  check_slots.Enter();
  struct Leave {
    ~Leave() { check_slots.Leave(); }
  } leave;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace

bool AddUser(Db& db, const std::string& name, const std::string& password, std::int64_t now) {
  if (name.empty()) return false;
  const std::string hash = HashPassword(password);
  return db.Transaction([&](Conn& c) {
    return !c.Exec(
                 "INSERT INTO users (name, name_key, pwhash, created) VALUES ($1, $2, $3, $4)"
                 " ON CONFLICT (name_key) DO NOTHING RETURNING id",
                 {Text(name), Text(NameKey(name)), Text(hash), Int(now)})
                .empty();
  });
}

bool ChangePassword(Db& db, const std::string& name, const std::string& password) {
  const std::string hash = HashPassword(password);
  return db.Transaction([&](Conn& c) {
    Rows r = c.Exec("UPDATE users SET pwhash = $1 WHERE name_key = $2 RETURNING id",
                    {Text(hash), Text(NameKey(name))});
    if (r.empty()) return false;
    c.Exec("DELETE FROM sessions WHERE user_id = $1", {Int(std::atoll(r[0][0].c_str()))});
    return true;
  });
}

bool DeleteUser(Db& db, const std::string& name) {
  return db.Transaction([&](Conn& c) {
    Rows r = c.Exec("SELECT id FROM users WHERE name_key = $1", {Text(NameKey(name))});
    if (r.empty()) return false;
    const std::int64_t id = std::atoll(r[0][0].c_str());
    c.Exec("DELETE FROM sessions WHERE user_id = $1", {Int(id)});
    c.Exec("DELETE FROM users WHERE id = $1", {Int(id)});
    return true;
  });
}

std::vector<UserInfo> Users(Db& db) {
  std::vector<UserInfo> out;
  for (const Row& r : db.Get()->Exec("SELECT name, last_login FROM users ORDER BY name_key"))
    out.push_back({r[0], std::atoll(r[1].c_str())});
  return out;
}

std::int64_t EndAllSessions(Db& db) {
  return db.Transaction([&](Conn& c) {
    return static_cast<std::int64_t>(c.Exec("DELETE FROM sessions RETURNING 1").size());
  });
}

Login LogIn(Db& db, const std::string& name, const std::string& password, const std::string& addr,
            std::int64_t now, const Limits& limits) {
  const std::string key = NameKey(name);
  // One statement counts the attempt and says whether it may be checked: the count goes
  // past the limit only for attempts that are then refused unchecked, which leave the
  // time of the last checked one, and so the lock's end, as they found it.
  const std::int64_t n = db.Transaction([&](Conn& c) {
    return std::atoll(
        c.Exec("INSERT INTO login_attempts (name_key, addr, n, last) VALUES ($1, $2, 1, $3)"
               " ON CONFLICT (name_key, addr) DO UPDATE SET"
               " n = CASE WHEN login_attempts.last <= $4 THEN 1 ELSE login_attempts.n + 1 END,"
               " last = CASE WHEN login_attempts.last <= $4 OR login_attempts.n < $5 THEN $3"
               " ELSE login_attempts.last END RETURNING n",
               {Text(key), Text(addr), Int(now), Int(now - limits.lock_seconds),
                Int(limits.login_failures)})
            .at(0)
            .at(0)
            .c_str());
  });
  Login out;
  if (n > limits.login_failures) {
    out.result = Login::kLocked;
    return out;
  }
  // An unknown name costs a hash check all the same, so timing does not tell names.
  static const std::string dummy = HashPassword(RandomHex(16));
  Rows r = db.Get()->Exec("SELECT id, pwhash, name FROM users WHERE name_key = $1", {Text(key)});
  const bool ok = Verify(r.empty() ? dummy : r[0][1], password);
  if (r.empty() || !ok) return out;
  db.Transaction([&](Conn& c) {
    return c.Exec("DELETE FROM login_attempts WHERE name_key = $1 AND addr = $2",
                  {Text(key), Text(addr)});
  });
  out.result = Login::kOk;
  out.user = std::atoll(r[0][0].c_str());
  out.name = r[0][2];
  return out;
}

std::string NewSession(Db& db, std::int64_t user, std::int64_t now) {
  const std::string token = RandomHex(32);
  db.Transaction([&](Conn& c) {
    c.Exec("UPDATE users SET last_login = $1 WHERE id = $2", {Int(now), Int(user)});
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

void Tidy(Db& db, std::int64_t now) {
  db.Transaction([&](Conn& c) {
    c.Exec("DELETE FROM intake_counts WHERE hour < $1", {Int(Hour(now))});
    c.Exec("DELETE FROM login_attempts WHERE last <= $1", {Int(now - 86400)});
    return c.Exec("DELETE FROM sessions WHERE expires <= $1", {Int(now)});
  });
}

}  // namespace hq
