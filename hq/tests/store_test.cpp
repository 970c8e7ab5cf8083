// tvx-hq's store as a sysadmin meets it over the years: a 1.0.0 store upgraded, two
// servers migrating one database, private files, backups taken while it serves, the user
// commands, logins under a burst, a kill -9 under load, the store's own faults, and the
// search and pages over more than a page of applications.
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "hq/db.h"
#include "hq/form.h"
#include "hq/log.h"
#include "hq/schema.h"
#include "hq/service.h"
#include "hq/tests/hq_support.h"

namespace {

using namespace hqtest;

// Bob's application with its fourth line (affiliations) made `tag`: as many distinct
// applications as a test needs, each a file the forms could have written.
std::string Distinct(const std::string& tag) {
  return WithLine(RealApplications().at("bφb-cod.tvx"), 4, tag);
}

// The statements of tvx-hq 1.0.0 for one dialect, as the fixture beside this file has them.
std::vector<std::string> Schema100(const std::string& dialect) {
  std::ifstream in(TVX_HQ_TESTS "/schema-1.0.0.sql");
  std::vector<std::string> out;
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("-- ", 0) == 0) {
      section = line.substr(3);
      continue;
    }
    if (section == dialect && !line.empty()) out.push_back(line.substr(0, line.size() - 1));
  }
  return out;
}

std::string PasswordHash(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  EXPECT_EQ(sodium_init() >= 0, true);
  EXPECT_EQ(
      crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE),
      0);
  return out;
}

// What 1.0.0 left in a store: three applications with their answers' rows, one of them
// accepted with a note, two users, a session, the counters of the limits.
constexpr const char* kOldToken =
    "5e55f00d5e55f00d5e55f00d5e55f00d5e55f00d5e55f00d5e55f00d5e55f00d";
void Write100Store(const std::string& where, const std::string& dialect,
                   const std::vector<std::string>& users, std::int64_t now) {
  // Made as the umask had it, as 1.0.0 made it.
  if (dialect == "sqlite") close(open(where.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
  std::unique_ptr<hq::Db> db = hq::Db::Open(where, false);
  for (const std::string& sql : Schema100(dialect)) db->Get()->Exec(sql);
  hq::Db::Lease c = db->Get();
  std::int64_t id = 0;
  for (const char* name : {"bφb-cod.tvx", "α_b-cod.tvx", "-dist.tvx"}) {
    const std::string bytes = RealApplications().at(name);
    hq::Refusal why;
    std::optional<hq::Application> app = hq::Parse(name, bytes, why);
    ASSERT_TRUE(app) << why.message;
    ++id;
    c->Exec(
        "INSERT INTO applications (hash, name, form, alias, real_name, file, received, sender)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        {hq::Text(hq::Sha256Hex(bytes)), hq::Text(name), hq::Text(hq::FormName(app->form)),
         hq::Text(hq::ToUtf8(app->Field("alias"))), hq::Text(hq::ToUtf8(app->Field("real_name"))),
         hq::Blob(bytes), hq::Int(now - 100 + id), hq::Text("10.0.0." + std::to_string(id))});
    int line = 1;
    for (const hq::Answer& a : app->answers)
      c->Exec(
          "INSERT INTO answers (application, line, field, value) VALUES ($1, $2, $3, $4)",
          {hq::Int(id), hq::Int(line++), hq::Text(a.rule->field), hq::Text(hq::ToUtf8(a.bytes))});
  }
  c->Exec(
      "UPDATE applications SET state = 'accepted', note = 'knows his doors', decided_by = $1,"
      " decided_at = $2 WHERE id = 2",
      {hq::Text(users[0]), hq::Int(now - 10)});
  for (const std::string& u : users)
    c->Exec("INSERT INTO users (name, pwhash, created) VALUES ($1, $2, $3)",
            {hq::Text(u), hq::Text(PasswordHash(u + " pass")), hq::Int(now - 1000)});
  c->Exec("INSERT INTO sessions (token_hash, user_id, expires) VALUES ($1, 1, $2)",
          {hq::Text(hq::Sha256Hex(kOldToken)), hq::Int(now + 3600)});
  c->Exec("INSERT INTO hits (addr, at) VALUES ('10.0.0.1', $1)", {hq::Int(now - 5)});
  c->Exec("INSERT INTO login_failures (addr, at) VALUES ('10.0.0.9', $1)", {hq::Int(now - 5)});
  c->Exec("INSERT INTO settings (key, value) VALUES ('intake_per_hour', '7')");
}

// A 1.0.0 store served by this program: nothing lost, the old session still good.
void CheckUpgraded(const std::string& where, const TestClock& clock) {
  Server s(where, {}, &clock);
  EXPECT_EQ(Events(s.log(), "store.found"), 1) << s.log();
  EXPECT_EQ(Events(s.log(), "store.migrated"), hq::kSchemaVersion - 1) << s.log();
  Reviewer old{s, "10.8.0.1", "tvx_session="s + kOldToken};
  httplib::Result list = old.Get("/hq/");
  ASSERT_EQ(list->status, 200);
  EXPECT_NE(list->body.find("3 applications"), std::string::npos) << list->body;
  httplib::Result two = old.Get("/hq/applications/2");
  EXPECT_NE(two->body.find("<strong>accepted</strong> by alice"), std::string::npos);
  // The one note of then, with the decision it went with.
  EXPECT_NE(two->body.find("alice, accepted</span><br>knows his doors</li>"), std::string::npos);
  EXPECT_EQ(old.Get("/hq/applications/2/file")->body, RealApplications().at("α_b-cod.tvx"));
  // The search index was built from the files: a real name, and an answer.
  EXPECT_NE(old.Get("/hq/?q=ann")->body.find("1 application<"), std::string::npos);
  EXPECT_NE(old.Get("/hq/?q=night%20owl")->body.find("2 applications"), std::string::npos);
  // The users log in, by their names in any case; the limits are the store's.
  Reviewer bob{s, "10.8.0.2"};
  EXPECT_EQ(bob.LogIn("BOB", "bob pass")->status, 303);
  for (int i = 0; i < 7; ++i)
    ASSERT_NE(Send(s, "bφb-cod.tvx", Distinct("n" + std::to_string(i)), "10.0.0.1")->status, 429);
  EXPECT_EQ(Send(s, "bφb-cod.tvx", Distinct("n7"), "10.0.0.1")->status, 429);
  // New ids follow the old ones.
  httplib::Result next = Send(s, "bφb-cod.tvx", Distinct("n8"), "10.0.0.2");
  EXPECT_NE(next->body.find("\"id\": 11,"), std::string::npos) << next->body;
}

TEST_F(Hq, AStoreOf100IsUpgradedAndServedWithNothingLost) {
  TestClock clock;
  const std::string old = (dir_ / "old.sqlite").string();
  const mode_t was = umask(022);
  Write100Store(old, "sqlite", {"alice", "bob"}, clock.now());
  umask(was);
  CheckUpgraded(old, clock);
  std::unique_ptr<hq::Db> db = hq::Db::Open(old, false);
  EXPECT_EQ(hq::SchemaVersion(*db->Get(), false), hq::kSchemaVersion);
  EXPECT_TRUE(db->Get()->Exec("SELECT name FROM sqlite_master WHERE name = 'answers'").empty());
  // 1.0.0 made its files as the umask had them; the upgrade makes them private.
  for (const char* tail : {"", "-wal", "-shm"}) {
    struct stat st;
    ASSERT_EQ(stat((old + tail).c_str(), &st), 0) << tail;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << tail;
  }
}

TEST_F(Hq, StoresItCannotTakeAreRefusedInOneLine) {
  TestClock clock;
  struct {
    const char* what;
    std::function<void(const std::string&)> make;
    std::vector<std::string> says;
  } cases[] = {
      {"two users differing only in case",
       [&](const std::string& at) {
         Write100Store(at, "sqlite", {"alice", "Alice"}, clock.now());
       },
       {"'alice'", "'Alice'", "differ only in case"}},
      {"a store of a newer tvx-hq",
       [](const std::string& at) { hq::Db::Open(at)->Get()->Exec("PRAGMA user_version = 99"); },
       {"schema version 99", "newer"}},
      {"some of the tables",
       [](const std::string& at) {
         hq::Db::Open(at, false)->Get()->Exec("CREATE TABLE users (id INTEGER PRIMARY KEY)");
       },
       {"some of tvx-hq's tables", "applications"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = (dir_ / ("refused" + std::to_string(++n) + ".sqlite")).string();
    c.make(at);
    const int before = hq::SchemaVersion(*hq::Db::Open(at, false)->Get(), false);
    std::string out, err;
    EXPECT_EQ(
        RunProgram({TVX_HQ_BINARY, "serve", "--listen=127.0.0.1:0", "--db=" + at}, "", out, &err),
        1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    for (const std::string& word : c.says) EXPECT_NE(err.find(word), std::string::npos) << err;
    // Left as it was found.
    EXPECT_EQ(hq::SchemaVersion(*hq::Db::Open(at, false)->Get(), false), before);
  }
}

TEST_F(Hq, TheStoreAndItsBackupsArePrivateWhateverTheUmask) {
  const mode_t was = umask(022);
  std::string out;
  const std::string added = (dir_ / "added.sqlite").string();
  const std::string served = (dir_ / "served.sqlite").string();
  const std::string imported = (dir_ / "imported.sqlite").string();
  const std::string copy = (dir_ / "copy.sqlite").string();
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "adduser", "a", "--db=" + added}, "long enough\n", out), 0);
  const fs::path spool = dir_ / "spool";
  fs::create_directory(spool);
  std::ofstream(spool / "bφb-cod.tvx") << RealApplications().at("bφb-cod.tvx");
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "import", spool.string(), "--db=" + imported}, "", out), 0);
  std::vector<std::string> files = {added, imported, copy};
  {
    Server s(served);
    ASSERT_EQ(Send(s, "bφb-cod.tvx", RealApplications().at("bφb-cod.tvx"), "10.9.0.1")->status,
              201);
    EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "backup", copy, "--db=" + served}, "", out), 0);
    for (const char* tail : {"", "-wal", "-shm"}) files.push_back(served + tail);
    for (const std::string& f : files) {
      struct stat st;
      ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
  }
  umask(was);
}

TEST_F(Hq, ABackupTakenWhileApplicationsArriveHoldsEveryOneAcknowledgedBeforeIt) {
  const std::string copy = (dir_ / "copy.sqlite").string();
  std::vector<std::string> before;  // receipts acknowledged before the backup began
  {
    Server s(db_, {"--threads=16"});
    std::mutex m;
    std::condition_variable more;
    std::vector<std::string> receipts;
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
      senders.emplace_back([&, t] {
        for (int i = 0; i < 5000 && !stop; ++i) {
          httplib::Result r =
              Send(s, "bφb-cod.tvx", Distinct(std::to_string(t) + "n" + std::to_string(i)),
                   "10.10." + std::to_string(t) + "." + std::to_string(i % 250));
          if (r && r->status == 201) {
            std::lock_guard<std::mutex> lock(m);
            receipts.push_back(Between(r->body, "\"receipt\": \"", "\""));
            more.notify_all();
          }
        }
      });
    // Some are in before it begins, and more come while it runs.
    {
      std::unique_lock<std::mutex> lock(m);
      more.wait(lock, [&] { return receipts.size() >= 100; });
      before = receipts;
    }
    std::string out;
    EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "backup", copy, "--db=" + db_}, "", out), 0) << out;
    stop = true;
    for (std::thread& t : senders) t.join();
    // Never over a file unless told.
    std::string err;
    EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "backup", copy, "--db=" + db_}, "", out, &err), 1);
    EXPECT_NE(err.find("--overwrite"), std::string::npos) << err;
    EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "backup", copy, "--overwrite", "--db=" + db_}, "", out),
              0);
  }
  // Restoring is serving the copy.
  Server restored(copy);
  Reviewer rv{restored, "10.10.9.1"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  EXPECT_EQ(rv.Get("/hq/")->status, 200);
  std::unique_ptr<hq::Db> db = hq::Db::Open(copy);
  std::set<std::string> kept;
  for (const hq::Row& r : db->Get()->Exec("SELECT id, hash FROM applications"))
    kept.insert("TVX-" + r[0] + "-" + r[1].substr(0, 12));
  for (const std::string& receipt : before) EXPECT_EQ(kept.count(receipt), 1u) << receipt;
}

TEST_F(Hq, UsersArePasswordedListedAndDeletedOnTheCommandLine) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) (Debian bsdutils)";
  // On a terminal, as an admin types: asked twice.
  auto on_tty = [&](const std::string& args, const std::string& typed, std::string& out) {
    out.clear();
    return RunProgram({"/usr/bin/script", "-qec",
                       std::string(TVX_HQ_BINARY) + " " + args + " --db=" + db_, "/dev/null"},
                      typed, out);
  };
  std::string out;
  EXPECT_EQ(on_tty("adduser Alice", "alice pass\nalice pass\n", out), 0) << out;
  // One user whatever the case: the name kept as first written.
  EXPECT_EQ(on_tty("adduser alice", "other pass\nother pass\n", out), 1) << out;
  EXPECT_NE(out.find("there is a user of that name"), std::string::npos) << out;
  EXPECT_EQ(on_tty("passwd ALICE", "new pass 1\nnew pass 2\n", out), 1);
  EXPECT_NE(out.find("the two passwords differ"), std::string::npos) << out;
  EXPECT_EQ(on_tty("passwd ALICE", "new pass 1\nnew pass 1\n", out), 0) << out;
  EXPECT_EQ(on_tty("passwd nobody", "new pass 1\nnew pass 1\n", out), 1);

  Server s(db_);
  ASSERT_EQ(Send(s, "bφb-cod.tvx", RealApplications().at("bφb-cod.tvx"), "10.11.0.1")->status, 201);
  Reviewer alice{s, "10.11.0.2"}, rev{s, "10.11.0.3"};
  EXPECT_EQ(alice.LogIn("alice", "alice pass")->status, 403);
  ASSERT_EQ(alice.LogIn("alice", "new pass 1")->status, 303);
  ASSERT_EQ(rev.LogIn("reviewer", "right pass")->status, 303);
  ASSERT_EQ(alice.Get("/hq/applications/1")->status, 200);
  ASSERT_EQ(
      alice.Post("/hq/applications/1/decision", {{"state", "accepted"}, {"csrf", alice.csrf}})
          ->status,
      303);

  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "users", "--db=" + db_}, "", out), 0);
  EXPECT_NE(out.find("Alice"), std::string::npos) << out;
  EXPECT_NE(out.find("last login 20"), std::string::npos) << out;
  EXPECT_EQ(out.find("pwhash"), std::string::npos);
  EXPECT_EQ(out.find("argon"), std::string::npos);

  // Deleted, her session ends with her; her decision keeps the name it was made under.
  out.clear();
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "deluser", "ALICE", "--db=" + db_}, "", out), 0);
  EXPECT_EQ(alice.Get("/hq/")->status, 303);
  EXPECT_EQ(rev.Get("/hq/")->status, 200);
  EXPECT_NE(rev.Get("/hq/applications/1")->body.find("accepted</strong> by Alice"),
            std::string::npos);
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "deluser", "alice", "--db=" + db_}, "", out), 1);
  out.clear();
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "users", "--db=" + db_}, "", out), 0);
  EXPECT_EQ(out.find("Alice"), std::string::npos) << out;
  EXPECT_NE(out.find("reviewer"), std::string::npos) << out;

  out.clear();
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "logout-all", "--db=" + db_}, "", out), 0);
  EXPECT_EQ(out, "tvx-hq: 1 session ended\n");
  EXPECT_EQ(rev.Get("/hq/")->status, 303);
}

TEST_F(Hq, SixtyFourWrongPasswordsAtOnceAreCheckedAtMostFiveTimes) {
  Server s(db_, {"--threads=64"});
  Reviewer page{s, "10.12.0.1"};
  page.Get("/hq/login");
  std::vector<std::thread> tries;
  std::atomic<int> locked{0}, wrong{0};
  for (int i = 0; i < 64; ++i)
    tries.emplace_back([&] {
      // A connection the listener's backlog turned away never reached a login: again.
      auto post = [&] {
        return page.Post("/hq/login",
                         {{"user", "reviewer"}, {"password", "wrong pass"}, {"csrf", page.csrf}});
      };
      httplib::Result r = post();
      for (int again = 0; again < 20 && !r; ++again) r = post();
      if (r && r->status == 429) ++locked;
      if (r && r->status == 403) ++wrong;
    });
  for (std::thread& t : tries) t.join();
  EXPECT_EQ(wrong.load(), 5);
  EXPECT_EQ(locked.load(), 59);
  // The log counts the checks made: each wrong password checked is one login.failed.
  const std::string log = s.log();
  EXPECT_EQ(Events(log, "login.failed"), 5) << log;
  // Of the many refused, the log keeps a burst (and counts the rest in a later line).
  EXPECT_GE(Events(log, "login.locked"), hq::kLogBurst) << log;
}

// Posts distinct applications on 64 connections, then kills the server at once; every
// receipt it answered is in the store after the restart, once.
void KillUnderLoad(const std::string& where) {
  std::mutex m;
  std::condition_variable more;
  std::vector<std::string> receipts;
  {
    Server s(where, {"--threads=64"});
    std::atomic<bool> dead{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 64; ++t)
      senders.emplace_back([&, t] {
        httplib::Client c("127.0.0.1", s.port());
        c.set_read_timeout(60);
        for (int i = 0; i < 1000 && !dead; ++i) {
          httplib::Result r = c.Post(
              "/api/applications?name=b%CF%86b-cod.tvx",
              From("10.13." + std::to_string(t) + "." + std::to_string(i % 250)),
              Distinct(std::to_string(t) + "k" + std::to_string(i)), "application/octet-stream");
          if (!r) break;
          if (r->status == 201) {
            std::lock_guard<std::mutex> lock(m);
            receipts.push_back(Between(r->body, "\"receipt\": \"", "\""));
            more.notify_all();
          }
        }
      });
    {
      std::unique_lock<std::mutex> lock(m);
      more.wait(lock, [&] { return receipts.size() >= 500; });
    }
    s.Kill();
    dead = true;
    for (std::thread& t : senders) t.join();
  }
  Server again(where);
  std::unique_ptr<hq::Db> db = hq::Db::Open(where);
  std::map<std::string, int> kept;
  for (const hq::Row& r : db->Get()->Exec("SELECT id, hash FROM applications"))
    ++kept["TVX-" + r[0] + "-" + r[1].substr(0, 12)];
  for (const std::string& receipt : receipts) EXPECT_EQ(kept[receipt], 1) << receipt;
  // The counts kept beside them agree with what is there.
  Reviewer rv{again, "10.13.99.1"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  EXPECT_NE(rv.Get("/hq/")->body.find(std::to_string(kept.size()) + " applications"),
            std::string::npos);
}

TEST_F(Hq, EveryReceiptHoldsAfterAKillUnderLoad) { KillUnderLoad(db_); }

// One group of intakes comes out as the same requests one after another would: counted
// while under their address's limit, a refused one leaving nothing, the same bytes kept
// once (in the group or from before), the counts by state beside them.
void AGroupIsTakenAsOneAfterAnother(const std::string& where) {
  std::unique_ptr<hq::Db> db = hq::Db::Open(where);
  const std::int64_t now = 1767225600;
  const std::string before = Distinct("bfr"), x1 = Distinct("x1"), x2 = Distinct("x2"),
                    x3 = Distinct("x3"), x4 = Distinct("x4"), x5 = Distinct("x5");
  hq::Refusal why;
  const hq::Application app = *hq::Parse("bφb-cod.tvx", before, why);
  const hq::Stored old = hq::Store(*db, app, before, "import", now);
  // An address already at its limit of 3 this hour.
  db->Get()->Exec("INSERT INTO intake_counts (addr, hour, n) VALUES ('10.18.0.3', $1, 3)",
                  {hq::Int(hq::Hour(now))});
  struct Case {
    const char* addr;
    int per_hour;
    const std::string* bytes;
    bool refused;
    bool first;
    const char* same_as;  // the bytes whose id it gets
  } cases[] = {
      {"10.18.0.1", 3, &x1, false, true, "x1"},
      {"10.18.0.1", 3, &x2, false, true, "x2"},
      {"10.18.0.2", 3, &x1, false, false, "x1"},       // the same bytes again in the group
      {"10.18.0.1", 3, &before, false, false, "bfr"},  // as kept before: its third
      {"10.18.0.1", 3, &x3, true, false, ""},          // its fourth: refused
      {"10.18.0.3", 3, &x5, true, false, ""},          // over before the group came
      {"", 0, &x4, false, true, "x4"},                 // an import counts for no address
  };
  std::vector<hq::Intake> in(std::size(cases));
  std::vector<hq::Intake*> group;
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i].app = &app;
    in[i].bytes = cases[i].bytes;
    in[i].sender = cases[i].addr;
    in[i].addr = cases[i].addr;
    in[i].per_hour = cases[i].per_hour;
    in[i].now = now;
    group.push_back(&in[i]);
  }
  hq::StoreAll(*db, group);
  hq::Db::Lease c = db->Get();
  auto id_of = [&](const std::string& bytes) {
    hq::Rows r =
        c->Exec("SELECT id FROM applications WHERE hash = $1", {hq::Text(hq::Sha256Hex(bytes))});
    return r.empty() ? std::int64_t{0} : std::atoll(r[0][0].c_str());
  };
  const std::map<std::string, std::int64_t> ids = {
      {"bfr", old.id}, {"x1", id_of(x1)}, {"x2", id_of(x2)}, {"x4", id_of(x4)}};
  for (std::size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(in[i].refused, cases[i].refused);
    if (cases[i].refused) continue;
    EXPECT_EQ(in[i].stored.first, cases[i].first);
    EXPECT_EQ(in[i].stored.id, ids.at(cases[i].same_as));
    EXPECT_EQ(in[i].stored.receipt.rfind("TVX-" + std::to_string(in[i].stored.id) + "-", 0), 0u);
  }
  EXPECT_EQ(id_of(x3), 0);
  EXPECT_EQ(id_of(x5), 0);
  auto rows = [&](const std::string& sql) { return c->Exec(sql); };
  EXPECT_EQ(rows("SELECT addr, n FROM intake_counts ORDER BY addr"),
            (hq::Rows{{"10.18.0.1", "3"}, {"10.18.0.2", "1"}, {"10.18.0.3", "3"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM applications"), (hq::Rows{{"4"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM app_search"), (hq::Rows{{"4"}}));
  EXPECT_EQ(rows("SELECT sum(n) FROM app_counts WHERE state = 'new'"), (hq::Rows{{"4"}}));
}

TEST_F(Hq, AGroupIsTakenAsOneAfterAnother) { AGroupIsTakenAsOneAfterAnother(db_); }

// Many requests at once from one address, through the intakes of one server or of two on
// one store: never more kept than its hour allows; one server alone keeps just that many,
// and refuses the rest.
void ALimitHoldsUnderConcurrentWriters(const std::string& where, int servers) {
  std::vector<std::unique_ptr<hq::Db>> dbs;
  std::vector<std::unique_ptr<hq::GroupCommit>> intakes;
  for (int i = 0; i < servers; ++i) {
    dbs.push_back(hq::Db::Open(where));
    intakes.push_back(std::make_unique<hq::GroupCommit>(*dbs.back()));
  }
  const std::int64_t now = 1767225600;
  constexpr int kLimit = 150, kCallers = 48, kEach = 8;
  hq::Refusal why;
  const std::string model = Distinct("mdl");
  const hq::Application app = *hq::Parse("bφb-cod.tvx", model, why);
  std::atomic<int> kept{0}, refused{0}, failed{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      hq::GroupCommit& intake = *intakes[static_cast<std::size_t>(t % servers)];
      for (int i = 0; i < kEach; ++i) {
        const std::string bytes = Distinct("c" + std::to_string(t) + "n" + std::to_string(i));
        hq::Intake in;
        in.app = &app;
        in.bytes = &bytes;
        in.sender = "10.19.0.1";
        in.addr = "10.19.0.1";
        in.per_hour = kLimit;
        in.now = now;
        try {
          if (intake.OverLimit(in.addr, now, kLimit)) {
            ++refused;
            continue;
          }
          intake.Keep(in);
          ++(in.refused ? refused : kept);
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(kept + refused, kCallers * kEach);
  hq::Db::Lease c = dbs[0]->Get();
  const std::int64_t stored =
      std::atoll(c->Exec("SELECT count(*) FROM applications")[0][0].c_str());
  EXPECT_EQ(stored, kept);
  EXPECT_EQ(c->Exec("SELECT sum(n) FROM app_counts WHERE state = 'new'"),
            (hq::Rows{{std::to_string(kept)}}));
  // The counter holds what was kept, and what a server had leased and not used.
  const std::int64_t counted =
      std::atoll(c->Exec("SELECT n FROM intake_counts WHERE addr = '10.19.0.1'")[0][0].c_str());
  EXPECT_LE(kept, kLimit);
  EXPECT_LE(counted, kLimit);
  EXPECT_GE(counted, kept);
  if (servers == 1) {
    EXPECT_EQ(kept, kLimit);
    EXPECT_EQ(counted, kLimit);
  }
}

// What the search reads is the answers as they are, whatever bytes they hold, however many
// are kept at once.
void SearchTextsAreKeptWhole(const std::string& where) {
  std::unique_ptr<hq::Db> db = hq::Db::Open(where);
  const std::vector<std::string> odd = {"Q\"t\\x", "<b>&</b>", "{\"k\": [1]}", "N\xadght", "zz"};
  std::vector<std::string> bytes;
  std::vector<hq::Application> apps;
  for (const std::string& text : odd) {
    bytes.push_back(WithLine(RealApplications().at("bφb-cod.tvx"), 14, text));
    hq::Refusal why;
    apps.push_back(*hq::Parse("bφb-cod.tvx", bytes.back(), why));
  }
  std::vector<hq::Intake> in(apps.size());
  std::vector<hq::Intake*> group;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    in[i].app = &apps[i];
    in[i].bytes = &bytes[i];
    in[i].sender = "test";
    in[i].now = 1767225600;
    group.push_back(&in[i]);
  }
  hq::StoreAll(*db, group);
  for (std::size_t i = 0; i < apps.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < 3) {
      EXPECT_NE(hq::SearchText(apps[i]).find(odd[i]), std::string::npos);
    }
    EXPECT_EQ(
        db->Get()->Exec("SELECT body FROM app_search WHERE rowid = $1", {hq::Int(in[i].stored.id)}),
        (hq::Rows{{hq::SearchText(apps[i])}}));
  }
}

TEST_F(Hq, SearchTextsAreKeptWhole) { SearchTextsAreKeptWhole(db_); }

TEST_F(Hq, ALimitHoldsUnderConcurrentWriters) { ALimitHoldsUnderConcurrentWriters(db_, 1); }

TEST_F(Hq, NotesAndDecisionsThatCannotBeAreRefused) {
  Server s(db_);
  ASSERT_EQ(Send(s, "bφb-cod.tvx", RealApplications().at("bφb-cod.tvx"), "10.14.0.1")->status, 201);
  Reviewer rv{s, "10.14.0.2"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  ASSERT_EQ(rv.Get("/hq/applications/1")->status, 200);
  struct {
    std::string note;
    int status;
  } cases[] = {
      {"a\tb", 303},         {"nul\0cut"s, 400},
      {"line\nnext", 400},   {"esc\x1b[31m", 400},
      {"del\x7f", 400},      {"c1\xc2\x85", 400},
      {"\xff", 400},         {std::string(2001, 'z'), 400},
      {"φ looks good", 303},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.note));
    EXPECT_EQ(rv.Post("/hq/applications/1/decision",
                      {{"state", "accepted"}, {"note", c.note}, {"csrf", rv.csrf}})
                  ->status,
              c.status);
  }
  EXPECT_NE(rv.Get("/hq/applications/1")->body.find("accepted</span><br>φ looks good</li>"),
            std::string::npos);
  EXPECT_EQ(
      rv.Post("/hq/applications/99/decision", {{"state", "declined"}, {"csrf", rv.csrf}})->status,
      404);
  EXPECT_EQ(rv.Get("/hq/applications/99")->status, 404);
  httplib::Result list = rv.Get("/hq/");
  EXPECT_NE(list->body.find("1 application<"), std::string::npos);
}

TEST_F(Hq, SearchFindsAnyAnswerAndPagesWalkEveryApplicationOnce) {
  {
    std::unique_ptr<hq::Db> db = hq::Db::Open(db_);
    std::vector<std::string> bytes;
    std::vector<hq::Application> apps;
    for (int i = 1; i <= 120; ++i) {
      bytes.push_back(Distinct("TLX " + std::to_string(i)));
      hq::Refusal why;
      apps.push_back(*hq::Parse("bφb-cod.tvx", bytes.back(), why));
    }
    // A short handle of two characters, for a search too short for a trigram.
    bytes.push_back(WithLine(WithLine(RealApplications().at("bφb-cod.tvx"), 2, "zz"), 14, "Brgn"));
    hq::Refusal why;
    apps.push_back(*hq::Parse("zz-cod.tvx", bytes.back(), why));
    std::vector<hq::Intake> in(apps.size());
    std::vector<hq::Intake*> all;
    for (std::size_t i = 0; i < apps.size(); ++i) {
      in[i].app = &apps[i];
      in[i].bytes = &bytes[i];
      in[i].sender = "test";
      in[i].now = 1767225600 + static_cast<std::int64_t>(i);
      all.push_back(&in[i]);
    }
    hq::StoreAll(*db, all);
  }
  Server s(db_);
  for (const auto& [name, file] : RealApplications()) Send(s, name, file, "10.15.0.1");
  Reviewer rv{s, "10.15.0.2"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  struct {
    const char* query;
    const char* found;
  } searches[] = {
      {"night%20owl", "3 applications"},     // an answer (the board's name), as typed
      {"N%C2%A1ght", "3 applications"},      // as stored
      {"fidonet", "2 applications"},         // the networks, in the board's files only
      {"tlx%20117", "1 application<"},       // an affiliation
      {"brgn", "1 application<"},            // a city
      {"ZZ", "1 application<"},              // a short handle of two
      {"z", "0 applications"},               // one that is none's short handle
      {"secret", "0 applications"},          // the board's new-user password is not searched
      {"%22%20OR%20%22", "0 applications"},  // the search's own syntax is only text
  };
  for (const auto& q : searches) {
    SCOPED_TRACE(q.query);
    httplib::Result r = rv.Get("/hq/?q="s + q.query);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find(q.found), std::string::npos) << r->body.substr(0, 2000);
  }

  // Older, page by page, then Newer back: every application once, in order.
  std::vector<long> seen;
  std::vector<std::string> pages;
  std::string at = "/hq/";
  for (int n = 0; n < 10 && !at.empty(); ++n) {
    httplib::Result r = rv.Get(at);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("125 applications"), std::string::npos);
    pages.push_back(r->body);
    for (std::size_t i = r->body.find("<tr><td><a href=\"/hq/applications/");
         i != std::string::npos; i = r->body.find("<tr><td><a href=\"/hq/applications/", i + 1))
      seen.push_back(std::atol(r->body.c_str() + i + 34));
    const std::size_t older = r->body.find("\">Older</a>");
    at.clear();
    if (older != std::string::npos) {
      const std::size_t from = r->body.rfind('"', older - 1) + 1;
      at = r->body.substr(from, older - from);
    }
  }
  ASSERT_EQ(pages.size(), 3u);
  ASSERT_EQ(seen.size(), 125u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 125 - static_cast<long>(i));
  EXPECT_EQ(pages[0].find(">Newer</a>"), std::string::npos);
  const std::string newer = Between(pages[2], "<p><a href=\"", "\">Newer</a>");
  httplib::Result back = rv.Get(newer);
  EXPECT_EQ(back->body.substr(back->body.find("<table>")),
            pages[1].substr(pages[1].find("<table>")));

  // The export goes out in pieces as it is read, every row in it.
  std::string headers;
  std::string body;
  RunProgram(
      {"/usr/bin/curl", "-s", "-D", (dir_ / "headers").string(), "-H", "Cookie: " + rv.cookie,
       "http://127.0.0.1:" + std::to_string(s.port()) + "/hq/export.csv"},
      "", body);
  headers = Slurp(dir_ / "headers");
  EXPECT_NE(headers.find("Transfer-Encoding: chunked"), std::string::npos) << headers;
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 126);
  EXPECT_NE(body.find("\r\n1,\"bφb-cod.tvx\",\"coder\","), std::string::npos);
  httplib::Result found = rv.Get("/hq/export.csv?q=fidonet");
  EXPECT_EQ(std::count(found->body.begin(), found->body.end(), '\n'), 3);
}

TEST(HqPostgres, AStoreOf100IsUpgradedAndServedWithNothingLost) {
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  TestClock clock;
  Write100Store(pg.Uri(), "postgresql", {"alice", "bob"}, clock.now());
  CheckUpgraded(pg.Uri(), clock);
}

TEST(HqPostgres, TwoServersStartingOnOneNewDatabaseMigrateItOnce) {
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  Server a(Server::Start(pg.Uri())), b(Server::Start(pg.Uri()));
  a.Wait();
  b.Wait();
  const std::string logs = a.log() + b.log();
  EXPECT_EQ(Events(logs, "store.migrated"), hq::kSchemaVersion) << logs;
  for (int v = 1; v <= hq::kSchemaVersion; ++v)
    EXPECT_NE(logs.find("event=store.migrated version=" + std::to_string(v) + " "),
              std::string::npos);
  EXPECT_EQ(Send(a, "bφb-cod.tvx", RealApplications().at("bφb-cod.tvx"), "10.16.0.1")->status, 201);
  EXPECT_EQ(Send(b, "bφb-cod.tvx", RealApplications().at("bφb-cod.tvx"), "10.16.0.2")->status, 200);
}

TEST(HqPostgres, EveryReceiptHoldsAfterAKillUnderLoad) {
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  std::string out;
  ASSERT_EQ(
      RunProgram({TVX_HQ_BINARY, "adduser", "reviewer", "--db=" + pg.Uri()}, "right pass\n", out),
      0);
  KillUnderLoad(pg.Uri());
}

TEST(HqPostgres, AGroupIsTakenAsOneAfterAnother) {
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  AGroupIsTakenAsOneAfterAnother(pg.Uri());
}

TEST(HqPostgres, SearchTextsAreKeptWhole) {
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  SearchTextsAreKeptWhole(pg.Uri());
}

TEST(HqPostgres, ALimitHoldsUnderConcurrentWriters) {
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  ALimitHoldsUnderConcurrentWriters(pg.Uri(), 1);
}

TEST(HqPostgres, ALimitHoldsUnderTwoServersWriters) {
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  ALimitHoldsUnderConcurrentWriters(pg.Uri(), 2);
}

TEST(HqPostgres, AStoreThatWentAwayIsSaidSoAndComesBack) {
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  Server s(pg.Uri());
  ASSERT_EQ(Send(s, "bφb-cod.tvx", Distinct("bfr"), "10.17.0.1")->status, 201);
  pg.Stop();
  httplib::Result r = Send(s, "bφb-cod.tvx", Distinct("whl"), "10.17.0.1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_FALSE(r->get_header_value("Retry-After").empty());
  // The log says what the store said, not an empty "PostgreSQL: ".
  const std::string log = s.log();
  const std::size_t at = log.find("event=store.error");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find("error=\"PostgreSQL: "), std::string::npos) << line;
  EXPECT_GT(line.size(), line.find("PostgreSQL: ") + 20) << line;
  // The connections the server dropped are not used again once it is back.
  pg.Start();
  EXPECT_EQ(Send(s, "bφb-cod.tvx", Distinct("ftr"), "10.17.0.1")->status, 201);
}

}  // namespace
