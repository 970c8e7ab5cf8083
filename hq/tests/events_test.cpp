// What an admin reads of tvx-hq: its event lines on standard error, and /healthz.
#include "hq/tests/hq_support.h"

namespace {

using namespace hqtest;

// One event line's fields, its values unquoted.
using Fields = std::map<std::string, std::string>;

Fields Parse(const std::string& line) {
  Fields f;
  std::size_t i = line.find("event=");
  while (i < line.size()) {
    const std::size_t eq = line.find('=', i);
    if (eq == std::string::npos) break;
    const std::string key = line.substr(i, eq - i);
    std::string value;
    std::size_t j = eq + 1;
    if (j < line.size() && line[j] == '"') {
      for (++j; j < line.size() && line[j] != '"'; ++j) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (line[j] == '\\') ++j;
        value += line[j];
      }
      // Steps over the closing quote. In both branches j then stands on the space after the value,
      // and the next key starts one further.
      ++j;
    } else {
      // The last value has no space after it; min turns npos into the end of the line.
      const std::size_t end = std::min(line.find(' ', j), line.size());
      value = line.substr(j, end - j);
      j = end;
    }
    f[key] = value;
    i = j + 1;
  }
  return f;
}

// The log's events, in order.
std::vector<Fields> EventLines(const std::string& log) {
  std::vector<Fields> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tvx-hq: event=", 0) == 0) out.push_back(Parse(line));
  return out;
}

// Drives one server through logins, intake, a decision, an export and a logout, then compares its
// log with the events expected, in order. Each sender has an address of its own, which tells their
// events apart.
TEST_F(Hq, ASessionIsLoggedOneLineAnEventWithoutASecretOrAnAnswer) {
  Server s(db_);
  Reviewer rv{s, "10.8.0.1"};
  ASSERT_EQ(rv.LogIn("reviewer", "not the pass")->status, 403);
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  const std::string bob = RealApplications().at("bφb-cod.tvx");
  ASSERT_EQ(Send(s, "bφb-cod.tvx", bob, "10.8.0.2")->status, 201);
  ASSERT_EQ(Send(s, "zz-cod.tvx", "not an application\r\n", "10.8.0.3")->status, 400);
  ASSERT_EQ(s.Client().Post("/api/applications", From("10.8.0.4"), bob, "text/plain")->status, 400);
  // Get keeps the form token of the page it loads, and the decision below posts it.
  rv.Get("/hq/applications/1");
  ASSERT_EQ(rv.Post("/hq/applications/1/decision",
                    {{"state", "accepted"}, {"note", "kept in the store only"}, {"csrf", rv.csrf}})
                ->status,
            303);
  ASSERT_EQ(rv.Get("/hq/export.csv?state=accepted")->status, 200);
  rv.Get("/hq/");
  ASSERT_EQ(rv.Post("/hq/logout", {{"csrf", rv.csrf}})->status, 303);
  // A second address, so that these failures can be told from the first reviewer's single one.
  // After five of them even the right password must get 429.
  Reviewer other{s, "10.8.0.5"};
  for (int i = 0; i < 5; ++i) other.LogIn("reviewer", "wrong again");
  ASSERT_EQ(other.LogIn("reviewer", "right pass")->status, 429);

  const std::string log = s.log();
  const Fields expected[] = {
      {{"event", "login.failed"}, {"user", "reviewer"}, {"addr", "10.8.0.1"}},
      {{"event", "login.ok"}, {"user", "reviewer"}, {"addr", "10.8.0.1"}},
      {{"event", "intake.stored"}, {"id", "1"}, {"form", "coder"}, {"addr", "10.8.0.2"}},
      {{"event", "intake.refused"},
       {"why", "not_an_application"},
       {"line", "1"},
       {"addr", "10.8.0.3"}},
      {{"event", "intake.refused"}, {"why", "no_name"}, {"line", "0"}, {"addr", "10.8.0.4"}},
      {{"event", "decision"}, {"user", "reviewer"}, {"id", "1"}, {"state", "accepted"}},
      {{"event", "export"},
       {"user", "reviewer"},
       {"addr", "10.8.0.1"},
       {"state", "accepted"},
       {"search", "no"}},
      {{"event", "logout"}, {"user", "reviewer"}, {"addr", "10.8.0.1"}},
      {{"event", "login.locked"}, {"user", "reviewer"}, {"addr", "10.8.0.5"}},
  };
  std::vector<Fields> got;
  // The order of this test matters: f["addr"] inserts an empty address where there is none. It is
  // reached only for login.failed; otherwise the decision event, which has no address, would gain
  // a field and no longer equal what is expected.
  for (Fields& f : EventLines(log))
    if (f["event"] != "login.failed" || f["addr"] != "10.8.0.5") got.push_back(f);
  // Has to stop the test on a mismatch, since the loop after it indexes expected by the position
  // in got.
  ASSERT_EQ(got.size(), std::size(expected)) << log;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << log;
  // One failure from the first address and five from the second. Events also adds the counts of
  // lines the log says it dropped, so the sum holds even if not each failure has its own line.
  EXPECT_EQ(Events(log, "login.failed"), 6) << log;
  // Neither a password nor what the applicant or the reviewer wrote.
  for (const char* never : {"pass", "wrong", "scr", "Main St", "store only", "555"})
    EXPECT_EQ(log.find(never), std::string::npos) << never << "\n" << log;
}

// The same folder is imported twice into one store: the good file is stored and then reported as
// already there, while the bad one is refused both times.
TEST_F(Hq, ImportLogsEachFile) {
  const fs::path spool = dir_ / "spool";
  fs::create_directory(spool);
  std::ofstream(spool / "bφb-cod.tvx") << RealApplications().at("bφb-cod.tvx");
  std::ofstream(spool / "zz-cod.tvx") << "not an application\r\n";
  std::string out, err, again;
  RunProgram({TVX_HQ_BINARY, "import", spool.string(), "--db=" + db_}, "", out, &err);
  // RunProgram overwrites the error text it is given, so the second run needs a string of its own
  // before the two are joined.
  RunProgram({TVX_HQ_BINARY, "import", spool.string(), "--db=" + db_}, "", out, &again);
  err += again;
  std::vector<std::string> seen;
  for (Fields& f : EventLines(err))
    if (f["event"].rfind("import.", 0) == 0) seen.push_back(f["event"] + " " + f["file"]);
  // Compares the order too: within each run the files are expected by name, and the first run's
  // lines come before the second's.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"import.stored bφb-cod.tvx", "import.refused zz-cod.tvx",
                                      "import.again bφb-cod.tvx", "import.refused zz-cod.tvx"}))
      << err;
}

TEST(HqPostgres, HealthSaysWhetherTheStoreAnswers) {
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  // Declared after pg and so destroyed before it: the program stops while its store is still
  // there.
  Server s(pg.Uri());
  httplib::Result up = s.Client().Get("/healthz");
  // A Result holds no response when the request itself failed, so this has to be checked before it
  // is dereferenced.
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200);
  // Stop waits until the database process has ended, so the next request is sure to find no store.
  pg.Stop();
  httplib::Result down = s.Client().Get("/healthz");
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 503);
  EXPECT_FALSE(down->get_header_value("Retry-After").empty());
  // At least one, because the number of failed attempts at the store is not fixed.
  EXPECT_GE(Events(s.log(), "store.error"), 1) << s.log();
  // Starts on the same data folder, socket folder and port, so the address the running server was
  // given is still right and it need not be restarted.
  pg.Start();
  // Start() has waited for the server, and the pool let go of the connections it lost.
  httplib::Result back = s.Client().Get("/healthz");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
}

}  // namespace
