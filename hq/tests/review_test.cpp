// The review as reviewers work in it each week: by state with the counts, the notes of
// every reviewer kept one by one, where each application came from.
#include "console/textfile.h"
#include "hq/spool.h"
#include "hq/tests/hq_support.h"

namespace {

using namespace hqtest;

// Bob's application with its fourth line made tag: other bytes, so the store takes it as new
// instead of answering 200 for one it has.
std::string Distinct(const std::string& tag) {
  return WithLine(RealApplications().at("bφb-cod.tvx"), 4, tag);
}

// The ids of the applications a list page links to, in its order.
std::vector<long> Linked(const std::string& page) {
  std::vector<long> ids;
  // Starts at the table row, so a link to an application elsewhere on the page is not counted.
  const std::string link = "<tr><td><a href=\"/hq/applications/";
  // atol stops at the quote that closes the address, so the link to /hq/applications/5 gives 5.
  for (std::size_t i = page.find(link); i != std::string::npos; i = page.find(link, i + 1))
    ids.push_back(std::atol(page.c_str() + i + link.size()));
  return ids;
}

TEST_F(Hq, TheListIsFilteredByStateWithTheCountsOfEach) {
  Server s(db_);
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(Send(s, "bφb-cod.tvx", Distinct("xyz" + std::to_string(i)), "10.10.0.1")->status,
              201);
  Reviewer rv{s, "10.10.0.2"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  rv.Get("/hq/");
  // 1 and 3 are left undecided, which gives the counts below: two new, one accepted, two declined.
  for (const auto& [id, state] : {std::pair{2, "accepted"}, {4, "declined"}, {5, "declined"}})
    ASSERT_EQ(rv.Post("/hq/applications/" + std::to_string(id) + "/decision",
                      {{"state", state}, {"csrf", rv.csrf}})
                  ->status,
              303);
  // Ids are expected newest first. A state the list does not know, such as "other", filters
  // nothing, and All is then marked as current.
  const struct {
    const char* query;
    std::vector<long> ids;
    const char* current;
  } cases[] = {
      {"", {5, 4, 3, 2, 1}, "All (5)"},
      {"state=new", {3, 1}, "New (2)"},
      {"state=accepted", {2}, "Accepted (1)"},
      {"state=declined", {5, 4}, "Declined (2)"},
      {"state=other", {5, 4, 3, 2, 1}, "All (5)"},
      // A search within a state; the states' counts stay those of all.
      {"state=declined&q=xyz4", {4}, "Declined (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    httplib::Result r = rv.Get("/hq/?"s + c.query);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(Linked(r->body), c.ids);
    // Cut before the plural, so it fits "1 application" and "5 applications". This is the number
    // found: 1 for xyz4 among the declined, though the link still says Declined (2).
    EXPECT_NE(r->body.find("<p>" + std::to_string(c.ids.size()) + " application"),
              std::string::npos);
    // The links to all the states stay on the page whichever is chosen.
    for (const char* each : {"All (5)", "New (2)", "Accepted (1)", "Declined (2)"})
      EXPECT_NE(r->body.find(">"s + each + "</a>"), std::string::npos) << each;
    EXPECT_NE(r->body.find("aria-current=\"page\">"s + c.current + "</a>"), std::string::npos);
  }
  // The search box keeps the state it searches in, and the pages' links both.
  httplib::Result declined = rv.Get("/hq/?state=declined");
  // A form sent by GET replaces the query of its address, so the state has to travel as a field of
  // its own.
  EXPECT_NE(declined->body.find("<input type=\"hidden\" name=\"state\" value=\"declined\">"),
            std::string::npos);
}

TEST_F(Hq, EveryNoteIsKeptWithItsAuthorItsTimeAndTheDecision) {
  std::string out;
  ASSERT_EQ(RunProgram({TVX_HQ_BINARY, "adduser", "alice", "--db=" + db_}, "alice pass\n", out), 0);
  TestClock clock;
  // On the test's clock, so the times in the notes can be compared exactly.
  Server s(db_, {}, &clock);
  ASSERT_EQ(Send(s, "bφb-cod.tvx", Distinct("n1"), "10.11.0.1")->status, 201);
  Reviewer rv{s, "10.11.0.2"}, alice{s, "10.11.0.3"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  ASSERT_EQ(alice.LogIn("alice", "alice pass")->status, 303);
  rv.Get("/hq/applications/1");
  alice.Get("/hq/applications/1");
  const std::string at = "/hq/applications/1/decision";
  ASSERT_EQ(
      rv.Post(at, {{"state", "accepted"}, {"note", "knows doors"}, {"csrf", rv.csrf}})->status,
      303);
  clock.Advance(3600);
  // A note alone keeps the state; an empty one says nothing and is refused.
  ASSERT_EQ(alice.Post(at, {{"state", ""}, {"note", "ask about TP"}, {"csrf", alice.csrf}})->status,
            303);
  // The refusal must also leave nothing behind: the list compared below has no entry for it.
  ASSERT_EQ(alice.Post(at, {{"state", ""}, {"note", ""}, {"csrf", alice.csrf}})->status, 400);
  clock.Advance(60);
  // A decision needs no note; its entry then ends after the state, with no line break or text.
  ASSERT_EQ(alice.Post(at, {{"state", "declined"}, {"csrf", alice.csrf}})->status, 303);
  const std::string page = rv.Get("/hq/applications/1")->body;
  const std::string notes = Between(page, "<ol class=\"notes\">", "</ol>");
  // The whole list is compared, so order and number count too. Alice's first entry says accepted
  // though she sent no state: a note alone is kept with the state it found. The clock's steps of
  // 3600 and 60 seconds show as 01:00 and 01:01.
  EXPECT_EQ(notes,
            "<li><span class=\"meta\">2026-01-01 00:00 UTC, reviewer, accepted</span><br>knows "
            "doors</li>"
            "<li><span class=\"meta\">2026-01-01 01:00 UTC, alice, accepted</span><br>ask about "
            "TP</li>"
            "<li><span class=\"meta\">2026-01-01 01:01 UTC, alice, declined</span></li>");
  EXPECT_NE(page.find("<strong>declined</strong> by alice, 2026-01-01 01:01 UTC"),
            std::string::npos);
  // The export carries the latest note.
  const std::string csv = rv.Get("/hq/export.csv")->body;
  // Alice's last decision had no note, and does not blank the one before it.
  EXPECT_NE(csv.find(",\"declined\",\"ask about TP\"\r\n"), std::string::npos) << csv;
}

TEST_F(Hq, AnApplicationFromThePageSaysByWhichAddress) {
  Server s(db_);
  // The address given here is the one the application's page must name.
  ASSERT_EQ(Send(s, "bφb-cod.tvx", Distinct("p1"), "192.0.2.7")->status, 201);
  Reviewer rv{s, "10.12.0.1"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  EXPECT_NE(rv.Get("/hq/applications/1")
                ->body.find("<p class=\"source\">Sent from the page by 192.0.2.7.</p>"),
            std::string::npos);
}

TEST(SpoolLog, OldAndNewLinesAreTakenAndNothingElse) {
  // An old line has four fields parted by tabs: time, node, alias, file. A new one adds via and
  // peer; what follows a sixth field is ignored, but five fields alone are refused. In an alias
  // \x5C becomes a backslash and \x84 becomes ä, its code page 437 character, while the control
  // code \x1B stays written out. A bare backslash or a raw control byte is refused.
  const struct {
    std::string line;
    bool ok;
    // Empty by default, so a refused line needs only its text and false.
    const char *node = "", *alias = "", *file = "", *via = "", *peer = "";
    // Seconds since 1970 in UTC: 2026-12-25T12:39:58Z is 1798202398.
    std::int64_t at = 0;
  } cases[] = {
      {"2026-12-25T12:39:58Z\t3\tBob\tbφb-cod.2.tvx", true, "3", "Bob", "bφb-cod.2.tvx", "", "",
       1798202398},
      {"2027-01-02T06:21:15Z\t1\tAl\\x5CX\tα-cod.tvx\tssh\t2001:db8::7 52000", true, "1", "Al\\X",
       "α-cod.tvx", "ssh", "2001:db8::7 52000", 1798870875},
      {"2027-01-02T06:21:15Z\t-\t\\x1B[2J\\x84\tx-cod.tvx\ttelnet\t192.0.2.1 23", true, "-",
       "\\x1B[2Jä", "x-cod.tvx", "telnet", "192.0.2.1 23", 1798870875},
      {"2027-01-02T06:21:15Z\tlocal\tme\tx-cod.tvx\tlocal\t", true, "local", "me", "x-cod.tvx",
       "local", "", 1798870875},
      {"2027-01-02T06:21:15Z\t\t\tx-cod.tvx\ttelnet\t192.0.2.9 61544\tmore\tto come", true, "", "",
       "x-cod.tvx", "telnet", "192.0.2.9 61544", 1798870875},
      {"2027-01-02T06:21:15Z\t1\tme\tx-cod.tvx\tdoor", false},
      {"2027-01-02T06:21:15Z\t1\tme\tx-cod.tvx\tpigeon\t", false},
      {"2027-01-02T06:21:15Z\t1\tme\tx-cod.tvx\tssh\t192.0.2.1", false},
      {"2027-01-02T06:21:15Z\t1\tme\tx-cod.tvx\tssh\tsomewhere 22", false},
      {"2027-01-02T06:21:15Z\t1\tme\tx-cod.tvx\tssh\t192.0.2.1 99999", false},
      {"2027-13-02T06:21:15Z\t1\tme\tx-cod.tvx", false},
      {"2027-01-02 06:21:15\t1\tme\tx-cod.tvx", false},
      {"2027-01-02T06:21:15Z\t1\tm\\e\tx-cod.tvx", false},
      {"2027-01-02T06:21:15Z\t1\tm\x1b\tx-cod.tvx", false},
      {"2027-01-02T06:21:15Z\t1\tme\t", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    hq::SpoolLine l;
    std::string why;
    ASSERT_EQ(hq::ParseSpoolLine(c.line, l, why), c.ok) << why;
    if (!c.ok) {
      // A refusal has to give its reason.
      EXPECT_FALSE(why.empty());
      // The fields of a refused line are not looked at.
      continue;
    }
    EXPECT_EQ(l.source.node, c.node);
    EXPECT_EQ(l.source.alias, c.alias);
    EXPECT_EQ(l.file, c.file);
    EXPECT_EQ(l.source.via, c.via);
    EXPECT_EQ(l.source.peer, c.peer);
    EXPECT_EQ(l.source.at, c.at);
  }
}

// The console program itself writes the spool here, so its log's format and the import's reading
// of it are held to each other.
TEST_F(Hq, ImportReadsTheLogAsTheProgramWritesIt) {
  const fs::path spool = dir_ / "spool";
  fs::create_directory(spool);
  console::SetFileFolder(spool.string() + "/", true);
  // The alias has a backslash on purpose: the reader refuses a bare one, so the writer must escape
  // it and the import turn it back.
  console::SetApplicationsLog(true, {"", "ann\\lee", "telnet", "192.0.2.9 61544"});
  console::Headless fe(kToCoder + Personal("bob", "bob", "Ann Lee") + kCoderPlain + "\x1b");
  console::Run(fe, TVX_APP);
  // The log and the folder are settings of the whole process; left on, they would reach into later
  // tests.
  console::SetApplicationsLog(false);
  console::SetFileFolder("", false);
  // Checked first, since an import also succeeds for a spool without a log.
  ASSERT_TRUE(fs::exists(spool / "applications.log"));
  std::string out, err;
  ASSERT_EQ(RunProgram({TVX_HQ_BINARY, "import", spool.string(), "--db=" + db_}, "", out, &err), 0)
      << out;
  EXPECT_EQ(Events(err, "import.log_skipped"), 0) << err;
  Server s(db_);
  Reviewer rv{s, "10.13.1.1"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  const std::string page = rv.Get("/hq/applications/1")->body;
  EXPECT_NE(page.find("<p class=\"source\">Imported from a spool: alias ann\\lee, by telnet from "
                      "192.0.2.9 port 61544, "),
            std::string::npos)
      << page;
}

TEST_F(Hq, ImportKeepsWhatTheSpoolsLogSaysOfEachFile) {
  const std::string spool = TVX_HQ_TESTS "/spool";
  std::string out, err;
  // The log's bad lines are skipped and said, never the import's end.
  ASSERT_EQ(RunProgram({TVX_HQ_BINARY, "import", spool, "--db=" + db_}, "", out, &err), 0) << out;
  EXPECT_EQ(Events(err, "import.log_skipped"), 3) << err;
  // The space after the number keeps line=3 from matching line=30.
  for (const char* line : {"line=3 ", "line=4 ", "line=5 "})
    EXPECT_NE(err.find("event=import.log_skipped "s + line), std::string::npos) << err;
  Server s(db_);
  Reviewer rv{s, "10.13.0.1"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  const std::string list = rv.Get("/hq/")->body;
  // Ids follow the order of the import, so Bob's is read from the list: his alias, as escaped in
  // the page, is found first, then the nearest link before it.
  const std::size_t row = list.rfind("/hq/applications/", list.find("&lt;b&gt;Bφb"));
  const std::string bob = Between(list.substr(row), "/hq/applications/", "\"");
  ASSERT_FALSE(bob.empty()) << list;
  // The alias is foreign text: its markup must come out escaped, and its control code as the
  // characters \x1B.
  EXPECT_NE(rv.Get("/hq/applications/" + bob)
                ->body.find("<p class=\"source\">Imported from a spool: node 3, alias "
                            "&lt;b&gt;Bob&lt;/b&gt;\\x1B[2J ä, by door from 192.0.2.7 port 4000, "
                            "2027-01-02 06:21 UTC.</p>"),
            std::string::npos);
  // The spool gave two applications, so Eve has the other id.
  const std::string eve = bob == "1" ? "2" : "1";
  EXPECT_NE(rv.Get("/hq/applications/" + eve)
                ->body.find("<p class=\"source\">Imported from a spool: node 1, alias Eve, "
                            "2026-12-25 12:39 UTC.</p>"),
            std::string::npos);
  // Imported again with another line, the first source stays.
  const fs::path again = dir_ / "again";
  fs::create_directory(again);
  // The same bytes as before, so the import meets an application it already has; only the log's
  // line, with node 9, is new.
  fs::copy_file(spool + "/bφb-cod.tvx", again / "bφb-cod.tvx");
  std::ofstream(again / "applications.log")
      << "2027-01-03T00:00:00Z\t9\tOther\tbφb-cod.tvx\tlocal\t\n";
  ASSERT_EQ(RunProgram({TVX_HQ_BINARY, "import", again.string(), "--db=" + db_}, "", out), 0);
  // The server has been running all along, and its page must still say node 3, not 9.
  EXPECT_NE(rv.Get("/hq/applications/" + bob)->body.find("node 3, alias"), std::string::npos);
  // A spool without a log: its files come in, said to have no line.
  const fs::path bare = dir_ / "bare";
  fs::create_directory(bare);
  // The fourth line is changed to make this a new application; the same bytes would keep the
  // source they already have.
  std::ofstream(bare / "bφb-cod.tvx") << WithLine(Slurp(spool + "/bφb-cod.tvx"), 4, "xyz");
  // Emptied so that the id taken below comes from this import's "stored as " and not from an
  // earlier run's.
  out.clear();
  ASSERT_EQ(RunProgram({TVX_HQ_BINARY, "import", bare.string(), "--db=" + db_}, "", out), 0);
  const std::string id = Between(out, "stored as ", "\n");
  EXPECT_NE(rv.Get("/hq/applications/" + id)->body.find("its applications.log had no line"),
            std::string::npos)
      << out;
}

}  // namespace
