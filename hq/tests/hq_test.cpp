// tvx-hq as it runs: intake, review, limits, import and the command line, on SQLite and
// on a PostgreSQL server shared by two.
#include "hq/service.h"
#include "hq/tests/hq_support.h"

namespace {

using namespace hqtest;

TEST_F(Hq, RealApplicationsAreKeptAndComeBackByteForByte) {
  Server s(db_);
  const auto files = RealApplications();
  ASSERT_EQ(files.size(), 4u);
  std::map<std::string, long> ids;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    httplib::Result r = Send(s, name, bytes, "10.0.0.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << r->body;
    EXPECT_NE(r->body.find("\"receipt\": \"TVX-"), std::string::npos) << r->body;
    ids[name] = std::atol(Between(r->body, "\"id\": ", ",").c_str());
    // The same bytes again: the first one's id, nothing new kept.
    httplib::Result again = Send(s, name, bytes, "10.0.0.2");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(std::atol(Between(again->body, "\"id\": ", ",").c_str()), ids[name]);
  }

  Reviewer rv{s, "10.0.0.3"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  httplib::Result list = rv.Get("/hq/");
  ASSERT_EQ(list->status, 200);
  EXPECT_NE(list->body.find("4 applications"), std::string::npos);
  // Newest first.
  long newest = 0, oldest = 1L << 40;
  for (const auto& [name, id] : ids) newest = std::max(newest, id), oldest = std::min(oldest, id);
  EXPECT_LT(list->body.find("/hq/applications/" + std::to_string(newest) + "\""),
            list->body.find("/hq/applications/" + std::to_string(oldest) + "\""));
  // What the applicants typed is shown as text, never as markup.
  EXPECT_EQ(list->body.find("<script>"), std::string::npos);
  EXPECT_EQ(list->body.find("<scr¡pt>"), std::string::npos);
  EXPECT_NE(list->body.find("&lt;scr¡pt&gt;x&lt;/scr¡pt&gt;"), std::string::npos);
  EXPECT_NE(list->body.find("&#39;;DRφP TαBLε usεrs;--"), std::string::npos);
  EXPECT_NE(list->body.find("&quot; φncl¡ck=&quot;x"), std::string::npos);

  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string at = "/hq/applications/" + std::to_string(ids[name]);
    httplib::Result page = rv.Get(at);
    ASSERT_EQ(page->status, 200);
    // Each question in plain words, then as the screen shows it.
    EXPECT_NE(page->body.find(
                  "<dt>What&#39;s your alias? <span class=\"house\">WHαT&#39;z THy αL¡αS ?¿?<"),
              std::string::npos);
    EXPECT_EQ(page->body.find("<script"), std::string::npos);
    httplib::Result file = rv.Get(at + "/file");
    ASSERT_EQ(file->status, 200);
    EXPECT_EQ(file->body, bytes);
    // httplib's client percent-decodes header values: curl shows them as sent, all ASCII.
    std::string headers;
    RunProgram({"/usr/bin/curl", "-s", "-o", "/dev/null", "-D", "-", "-H", "Cookie: " + rv.cookie,
                "http://127.0.0.1:" + std::to_string(s.port()) + at + "/file"},
               "", headers);
    EXPECT_NE(headers.find("filename*=UTF-8''" + Percent(name) + "\r\n"), std::string::npos)
        << headers;
    for (unsigned char c : headers) EXPECT_LT(c, 0x80);
  }
  // The answers under their questions, in Unicode.
  httplib::Result sysop = rv.Get("/hq/applications/" + std::to_string(ids["α_b-cod.tvx"]));
  EXPECT_NE(
      sysop->body.find("Name of the BBS? <span class=\"house\">NαMε φF Dα BbS ?¿?</span> <span "
                       "class=\"field\">nameBBS</span></dt><dd>N¡ght φwl BBS</dd>"),
      std::string::npos);
  EXPECT_NE(sysop->body.find(
                "Which other language? <span class=\"house\">WH¡Ch LαNGuαGε D&#39;Yα "
                "uSε ?¿? φTHεR</span> <span class=\"field\">other</span></dt><dd>pαscαl</dd>"),
            std::string::npos);

  // The search finds the handle as typed and as stored; a quote in it is only a quote.
  EXPECT_NE(rv.Get("/hq/?q=bob")->body.find("1 application<"), std::string::npos);
  EXPECT_NE(rv.Get("/hq/?q=b%CF%86b")->body.find("1 application<"), std::string::npos);
  EXPECT_NE(rv.Get("/hq/?q=ann")->body.find("1 application<"), std::string::npos);
  EXPECT_NE(rv.Get("/hq/?q=%27%20OR%201%3D1%20--")->body.find("0 applications"), std::string::npos);
  EXPECT_NE(rv.Get("/hq/?q=%25")->body.find("0 applications"), std::string::npos);

  // A spreadsheet opening the export finds no formula.
  httplib::Result csv = rv.Get("/hq/export.csv");
  ASSERT_EQ(csv->status, 200);
  EXPECT_NE(csv->body.find(",\"'=1+2\",\"'@SUM(α1)\","), std::string::npos) << csv->body;
  EXPECT_NE(csv->body.find(",\"\"\" φncl¡ck=\"\"x\","), std::string::npos);
}

// Spoils one good coder file in one way per case and checks the status, the JSON error and the
// line it names.
TEST_F(Hq, BadUploadsAreRefusedSayingWhy) {
  Server s(db_);
  const std::string good = RealApplications().at("bφb-cod.tvx");
  auto with_line = [&](int n, const std::string& line) { return WithLine(good, n, line); };
  struct {
    const char* what;
    std::string name;
    std::string body;
    int status;
    int line;
  } cases[] = {
      {"no name", "", good, 400, 0},
      {"another suffix", "bφb-cod.txt", good, 400, 0},
      {"a counter from 0", "bφb-cod.0.tvx", good, 400, 0},
      {"a board name on a coder file", "bφb-dist.tvx", good, 400, 16},
      {"not the short handle's name", "bob-cod.tvx", good, 400, 2},
      {"a separator in the raw name", "\xe0/b-cod.tvx", RealApplications().at("α_b-cod.tvx"), 400,
       2},
      {"empty", "bφb-cod.tvx", "", 400, 1},
      {"one line short", "bφb-cod.tvx", good.substr(0, good.size() - 3), 400, 27},
      {"a line more", "bφb-cod.tvx", good + "\r\n", 400, 28},
      {"LF endings", "bφb-cod.tvx", "bob\nbob\n", 400, 1},
      {"a handle over its width", "bφb-cod.tvx", with_line(1, std::string(24, 'z')), 400, 1},
      {"a typed vowel", "bφb-cod.tvx", with_line(3, "Ann"), 400, 3},
      {"a control byte", "bφb-cod.tvx", with_line(4, "x\ty"), 400, 4},
      {"a yes/no of two bytes", "bφb-cod.tvx", with_line(16, "nn"), 400, 16},
      {"a yes/no not one", "bφb-cod.tvx", with_line(16, "x"), 400, 16},
      {"a coder's board name of 23", "bφb-cod.tvx", with_line(17, std::string(23, 'z')), 400, 17},
      {"too large", "bφb-cod.tvx", std::string(4097, 'z'), 413, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With no name the whole query is left off, not sent empty. The string built for the other
    // cases lives until the end of this statement, so its c_str() is still valid during Post.
    httplib::Result r =
        s.Client().Post(c.name.empty() ? "/api/applications"
                                       : ("/api/applications?name=" + Percent(c.name)).c_str(),
                        From("10.1.0." + std::to_string(++n)), c.body, "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_NE(r->body.find("\"error\": \""), std::string::npos);
    if (c.line) {
      EXPECT_NE(r->body.find("\"line\": " + std::to_string(c.line) + "}"), std::string::npos)
          << r->body;
    }
  }
  // The good one is taken under either form of its name, the raw bytes or the disk's glyphs.
  EXPECT_EQ(Send(s,
                 "b\xed"
                 "b-cod.tvx",
                 good, "10.1.1.1")
                ->status,
            201);
  // 200 shows that both forms of the name lead to the same kept application.
  EXPECT_EQ(Send(s, "bφb-cod.tvx", good, "10.1.1.1")->status, 200);
}

TEST_F(Hq, AnAddressMaySendTwentyAnHour) {
  TestClock clock;
  Server s(db_, {}, &clock);
  const std::string good = RealApplications().at("bφb-cod.tvx");
  for (int i = 0; i < 20; ++i)
    ASSERT_NE(Send(s, "bφb-cod.tvx", good, "10.2.0.1")->status, 429) << i;
  httplib::Result r = Send(s, "bφb-cod.tvx", good, "10.2.0.1");
  EXPECT_EQ(r->status, 429);
  EXPECT_NE(r->body.find("\"error\""), std::string::npos);
  // The hour of the clock is the counter's: the next one starts afresh.
  EXPECT_EQ(r->get_header_value("Retry-After"), "3600");
  EXPECT_EQ(Send(s, "bφb-cod.tvx", good, "10.2.0.2")->status, 200);
  // An IPv6 subscriber's /64 is one address.
  for (int i = 0; i < 20; ++i)
    ASSERT_NE(Send(s, "bφb-cod.tvx", good, "2001:db8:1:2::" + std::to_string(i + 1))->status, 429);
  EXPECT_EQ(Send(s, "bφb-cod.tvx", good, "2001:db8:1:2:ffff::1")->status, 429);
  EXPECT_EQ(Send(s, "bφb-cod.tvx", good, "2001:db8:1:3::1")->status, 200);
  // The limit is the store's, read again once the server's copy is old.
  std::string out;
  ASSERT_EQ(RunProgram({TVX_HQ_BINARY, "set", "intake_per_hour=22", "--db=" + db_}, "", out), 0);
  clock.Advance(hq::LimitsCache::kSeconds);
  EXPECT_EQ(Send(s, "bφb-cod.tvx", good, "10.2.0.1")->status, 200);
  clock.Advance(3600);
  EXPECT_EQ(Send(s, "bφb-cod.tvx", good, "2001:db8:1:2::1")->status, 200);
}

TEST_F(Hq, FormsWithoutTheirTokenAreRefused) {
  Server s(db_);
  ASSERT_EQ(Send(s, "bφb-cod.tvx", RealApplications().at("bφb-cod.tvx"), "10.3.0.1")->status, 201);
  Reviewer rv{s, "10.3.0.2"};
  // A login form whose token is not the login page's.
  rv.Get("/hq/login");
  EXPECT_EQ(rv.Post("/hq/login", {{"user", "reviewer"}, {"password", "right pass"}})->status, 403);
  EXPECT_EQ(rv.Post("/hq/login", {{"user", "reviewer"}, {"password", "right pass"}, {"csrf", "00"}})
                ->status,
            403);
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  ASSERT_EQ(rv.Get("/hq/applications/1")->status, 200);
  const std::string token = rv.csrf;
  EXPECT_EQ(rv.Post("/hq/applications/1/decision", {{"state", "accepted"}, {"note", "n"}})->status,
            403);
  std::string wrong = rv.csrf;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(
      rv.Post("/hq/applications/1/decision", {{"state", "accepted"}, {"csrf", wrong}})->status,
      403);
  EXPECT_NE(rv.Get("/hq/applications/1")->body.find("<strong>new</strong>"), std::string::npos);
  // With it, the decision and its note are kept, the note shown as text.
  EXPECT_EQ(rv.Post("/hq/applications/1/decision",
                    {{"state", "declined"}, {"note", "<b>no</b>"}, {"csrf", rv.csrf}})
                ->status,
            303);
  httplib::Result page = rv.Get("/hq/applications/1");
  EXPECT_NE(page->body.find("<strong>declined</strong> by reviewer"), std::string::npos);
  EXPECT_NE(page->body.find("reviewer, declined</span><br>&lt;b&gt;no&lt;/b&gt;</li>"),
            std::string::npos);
  // Without a session the pages send to the login.
  Reviewer stranger{s, "10.3.0.3"};
  EXPECT_EQ(stranger.Get("/hq/")->status, 303);
  EXPECT_EQ(stranger.Get("/hq/applications/1/file")->status, 303);
  EXPECT_EQ(stranger.Post("/hq/applications/1/decision", {{"state", "accepted"}, {"csrf", token}})
                ->status,
            303);
  // Logged out, the session is gone from the store.
  Reviewer copy = rv;
  EXPECT_EQ(rv.Post("/hq/logout", {{"csrf", rv.csrf}})->status, 303);
  EXPECT_EQ(copy.Get("/hq/")->status, 303);
}

TEST_F(Hq, FiveWrongPasswordsLockTheUserAtTheAddress) {
  std::string out;
  ASSERT_EQ(RunProgram({TVX_HQ_BINARY, "adduser", "other", "--db=" + db_}, "other pass\n", out), 0);
  TestClock clock;
  Server s(db_, {}, &clock);
  Reviewer rv{s, "10.4.0.1"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rv.LogIn("reviewer", "wrong pass")->status, 403) << i;
  httplib::Result locked = rv.LogIn("REVIEWER", "right pass");
  EXPECT_EQ(locked->status, 429);
  EXPECT_NE(locked->body.find("try again in 60 seconds"), std::string::npos);
  EXPECT_TRUE(locked->get_header_value("Set-Cookie").find("tvx_session") == std::string::npos);
  // Another user at that address, and that user at another, are not locked.
  EXPECT_EQ(rv.LogIn("other", "other pass")->status, 303);
  Reviewer elsewhere{s, "10.4.0.2"};
  EXPECT_EQ(elsewhere.LogIn("nobody", "right pass")->status, 403);
  EXPECT_EQ(elsewhere.LogIn("Reviewer", "right pass")->status, 303);
  // The lock ends lock_seconds after the last wrong password.
  ASSERT_EQ(RunProgram({TVX_HQ_BINARY, "set", "lock_seconds=1", "--db=" + db_}, "", out), 0);
  clock.Advance(hq::LimitsCache::kSeconds);
  EXPECT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  const std::string log = s.log();
  EXPECT_EQ(Events(log, "login.failed"), 6) << log;
  EXPECT_EQ(Events(log, "login.locked"), 1) << log;
  EXPECT_EQ(Events(log, "login.ok"), 3) << log;
  EXPECT_EQ(log.find("right pass"), std::string::npos);
  EXPECT_EQ(log.find("wrong pass"), std::string::npos);
}

TEST_F(Hq, CookiesAndHeaders) {
  Server s(db_);
  Reviewer rv{s, "10.5.0.1"};
  httplib::Result r = rv.LogIn("reviewer", "right pass");
  const std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // This login came over plain http with no X-Forwarded-Proto header, so the cookie must not be
  // marked Secure; a browser would not send it back over http.
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);
  // Behind the trusted proxy speaking https the cookie is Secure; from anyone else the
  // header is not believed.
  httplib::Headers https = From("10.5.0.2");
  https.emplace("X-Forwarded-Proto", "https");
  EXPECT_NE(s.Client().Get("/hq/login", https)->get_header_value("Set-Cookie").find("; Secure"),
            std::string::npos);
  // A second server on the same store that trusts a different proxy. The test connects from
  // loopback, so here its https header must be ignored.
  Server untrusting(db_, {"--trust-proxy=192.0.2.1"});
  EXPECT_EQ(
      untrusting.Client().Get("/hq/login", https)->get_header_value("Set-Cookie").find("Secure"),
      std::string::npos);

  // The page finds the intake in its site's config, which the server answers itself.
  EXPECT_EQ(s.Client().Get("/hq-config.json")->body, "{\"intake\": \"/api/applications\"}");
  // A page, a redirect to the login, the config and a path that doesn't exist: the headers have to
  // be on all of these, not just on pages that succeed.
  for (const char* path : {"/hq/login", "/hq/", "/hq-config.json", "/no/such/page"}) {
    SCOPED_TRACE(path);
    httplib::Result h = s.Client().Get(path);
    ASSERT_TRUE(h);
    EXPECT_NE(h->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_EQ(h->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(h->get_header_value("Referrer-Policy"), "no-referrer");
  }
  EXPECT_NE(s.Client()
                .Get("/hq/login")
                ->get_header_value("Content-Security-Policy")
                .find("default-src 'none'"),
            std::string::npos);
}

TEST_F(Hq, ImportTakesEachFileOnce) {
  const fs::path spool = dir_ / "spool";
  fs::create_directory(spool);
  // Each stream is a temporary, closed at the end of its statement, so the files are complete
  // before the import reads them.
  for (const auto& [name, bytes] : RealApplications()) std::ofstream(spool / name) << bytes;
  std::ofstream(spool / "zz-cod.tvx") << "not an application\r\n";
  // A spool keeps a later application of the same short handle under a counter.
  const std::string later = WithLine(RealApplications().at("bφb-cod.tvx"), 4, "TLX");
  std::ofstream(spool / "bφb-cod.2.tvx") << later;
  std::ofstream(spool / "notes.txt") << "not one either";
  std::string out;
  // One refused file makes the exit code 1, though the good ones are stored. notes.txt has another
  // suffix and is passed over without a word.
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "import", spool.string(), "--db=" + db_}, "", out), 1);
  EXPECT_NE(out.find("bφb-cod.tvx: stored as"), std::string::npos) << out;
  EXPECT_NE(out.find("bφb-cod.2.tvx: stored as"), std::string::npos) << out;
  EXPECT_NE(out.find("zz-cod.tvx: refused: line 1:"), std::string::npos) << out;
  EXPECT_EQ(out.find("notes.txt"), std::string::npos);
  // Again, the refused file gone: every one is there already.
  fs::remove(spool / "zz-cod.tvx");
  // RunProgram appends, so without this the first run's lines would still be there to be matched.
  out.clear();
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "import", spool.string(), "--db=" + db_}, "", out), 0);
  EXPECT_NE(out.find("bφb-cod.tvx: already stored as"), std::string::npos) << out;

  Server s(db_);
  Reviewer rv{s, "10.6.0.1"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  // The four applications and the later one; the second import added nothing.
  EXPECT_NE(rv.Get("/hq/")->body.find("5 applications"), std::string::npos);
}

// Code 2 is for a command line that can't be used, 1 for a command that was understood but failed.
// Standard output is compared whole, so a refusal has to leave it empty.
TEST_F(Hq, CommandLines) {
  struct {
    std::vector<std::string> args;
    int code;
    const char* says;  // on standard output
  } cases[] = {
      {{"--version"}, 0, "tvx-hq " TVX_VERSION "\n"},
      {{"serve", "--listen=0.0.0.0:8080"}, 2, ""},
      {{"serve", "--listen=[::]:8080"}, 2, ""},
      {{"serve", "--listen=8080"}, 2, ""},
      {{"serve", "--listen=127.0.0.1:99999"}, 2, ""},
      {{"serve", "--threads=0"}, 2, ""},
      {{"serve", "extra"}, 2, ""},
      {{"adduser"}, 2, ""},
      {{"adduser", "two words"}, 2, ""},
      {{"unknown"}, 2, ""},
      {{}, 2, ""},
      {{"set", "intake_per_hour=-1"}, 2, ""},
      {{"set", "colour=red"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {TVX_HQ_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Added to every case, so the last one is an option without a command. The serve cases have to
    // be refused before listening starts: a server that came up would keep RunProgram waiting.
    argv.push_back("--db=" + db_);
    std::string out;
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(RunProgram(argv, "", out), c.code);
    EXPECT_EQ(out, c.says);
  }
  // A password is asked for: none on standard input is no user, and a short one is refused.
  std::string out;
  // All three fail with 1: no password, one too short, and a name the fixture has already added.
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "adduser", "other", "--db=" + db_}, "", out), 1);
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "adduser", "other", "--db=" + db_}, "short\n", out), 1);
  EXPECT_EQ(RunProgram({TVX_HQ_BINARY, "adduser", "reviewer", "--db=" + db_}, "long enough\n", out),
            1);
  // On a terminal it is asked twice, and two that differ add no one.
  if (fs::exists("/usr/bin/script")) {
    // script runs the command on a pseudo-terminal, so the program asks as it would a person. Its
    // -e passes on the command's exit code and -c takes the command as one string.
    const std::string cmd = std::string(TVX_HQ_BINARY) + " adduser tty --db=" + db_;
    out.clear();
    EXPECT_EQ(
        RunProgram({"/usr/bin/script", "-qec", cmd, "/dev/null"}, "pass 12345\nother 1234\n", out),
        1);
    EXPECT_NE(out.find("Again: "), std::string::npos) << out;
    EXPECT_NE(out.find("the two passwords differ"), std::string::npos) << out;
    out.clear();
    // The same name succeeds now, which also shows that the attempt with two differing passwords
    // added no user.
    EXPECT_EQ(
        RunProgram({"/usr/bin/script", "-qec", cmd, "/dev/null"}, "pass 12345\npass 12345\n", out),
        0)
        << out;
  }
}

TEST(HqPostgres, TwoServersShareOneStore) {
  // Declared before the servers, so it is destroyed after them: both programs have stopped by the
  // time the database goes.
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  std::string out;
  ASSERT_EQ(
      RunProgram({TVX_HQ_BINARY, "adduser", "reviewer", "--db=" + pg.Uri()}, "right pass\n", out),
      0);
  Server a(pg.Uri()), b(pg.Uri());
  const auto files = RealApplications();

  // Distinct applications sent to both at once from many threads: none lost, no id twice.
  const std::string base = files.at("bφb-cod.tvx");
  std::vector<std::thread> senders;
  // One slot per application, and each thread writes only its own, so no lock is needed; the
  // counter is shared and so atomic. A slot left at 0 means no answer or no id.
  std::vector<long> ids(40, 0);
  std::atomic<int> created{0};
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      // Odd threads send to b, even ones to a. Each takes every fourth number, thread 1 sending 1,
      // 5, 9 up to 37, which makes ten apiece.
      const Server& s = t % 2 ? b : a;
      for (int i = t; i < 40; i += 4) {
        const std::string bytes = WithLine(base, 4, "n" + std::to_string(i));
        httplib::Result r = Send(s, "bφb-cod.tvx", bytes, "10.7.0." + std::to_string(i));
        if (r && r->status == 201) ++created;
        if (r)
          ids[static_cast<std::size_t>(i)] = std::atol(Between(r->body, "\"id\": ", ",").c_str());
      }
    });
  // ids is read only after every thread has ended.
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(created.load(), 40);
  EXPECT_EQ(std::set<long>(ids.begin(), ids.end()).size(), 40u);
  EXPECT_EQ(std::set<long>(ids.begin(), ids.end()).count(0), 0u);
  // The same bytes sent to the other server: the first one's id.
  for (const auto& [name, bytes] : files) ASSERT_EQ(Send(a, name, bytes, "10.7.1.1")->status, 201);
  httplib::Result again = Send(b, "bφb-cod.tvx", base, "10.7.1.2");
  EXPECT_EQ(again->status, 200);

  // A session opened on one is good on the other; the limits are the store's.
  Reviewer on_a{a, "10.7.2.1"};
  ASSERT_EQ(on_a.LogIn("reviewer", "right pass")->status, 303);
  // Given the cookie a handed out, b has to find the session in the shared store.
  Reviewer on_b{b, "10.7.2.1", on_a.cookie};
  httplib::Result list = on_b.Get("/hq/");
  ASSERT_EQ(list->status, 200);
  // The forty sent by the threads and the four unaltered files; the repeat sent to b added none.
  EXPECT_NE(list->body.find("44 applications"), std::string::npos);
  // Sending the file again is just a way to learn its id: the answer to a repeat carries the first
  // one's.
  httplib::Result file = on_b.Get(
      "/hq/applications/" +
      Between(Send(a, "α_b-cod.tvx", files.at("α_b-cod.tvx"), "10.7.1.3")->body, "\"id\": ", ",") +
      "/file");
  EXPECT_EQ(file->body, files.at("α_b-cod.tvx"));
  // Uses the token from the list page b served; Get kept it, and the file download since then had
  // no form to replace it.
  EXPECT_EQ(on_b.Post("/hq/applications/1/decision", {{"state", "accepted"}, {"csrf", on_b.csrf}})
                ->status,
            303);
  EXPECT_NE(on_a.Get("/hq/applications/1")->body.find("<strong>accepted</strong>"),
            std::string::npos);
  // All five failures go to a, and the login refused below goes to b from the same address, so the
  // count has to live in the store and not in a server's memory.
  for (int i = 0; i < 5; ++i) on_a.LogIn("reviewer", "wrong");
  Reviewer locked{b, "10.7.2.1"};
  EXPECT_EQ(locked.LogIn("reviewer", "right pass")->status, 429);
}

}  // namespace
