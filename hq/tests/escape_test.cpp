// Markup an applicant or a reviewer typed stays text: on the list, the application's page
// and in the CSV, from a spool whose answers keep their markup after the vowel rule (<b>,
// <u>, quotes and ampersands have no vowel for it to change).
#include "hq/html.h"
#include "hq/tests/hq_support.h"

namespace {

using namespace hqtest;

TEST(HtmlWriter, EveryTextIsEscapedAndOnlyMarkupIsNot) {
  const struct {
    std::string text, written;
  } cases[] = {
      {"plain φ", "plain φ"}, {"<b>", "&lt;b&gt;"},   {"\" onclick=\"x", "&quot; onclick=&quot;x"},
      {"it's", "it&#39;s"},   {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : cases) {
    hq::html::Writer w;
    w.Raw("<td title=\"").Text(c.text).Raw("\">").Text(c.text).Raw("</td>");
    EXPECT_EQ(w.Take(), "<td title=\"" + c.written + "\">" + c.written + "</td>") << c.text;
  }
}

class Markup : public Hq {
 protected:
  void SetUp() override {
    Hq::SetUp();
    std::string out;
    ASSERT_EQ(RunProgram({TVX_HQ_BINARY, "import", TVX_HQ_TESTS "/spool", "--db=" + db_}, "", out),
              0)
        << out;
  }
};

// The fixture's markup as typed, and as the page must write it.
const struct {
  const char *typed, *escaped;
} kMarkup[] = {
    {"<b>Bφb</b>", "&lt;b&gt;Bφb&lt;/b&gt;"},
    {"\"αnn\" & <u>Lεε</u>", "&quot;αnn&quot; &amp; &lt;u&gt;Lεε&lt;/u&gt;"},
};

void ExpectEscaped(const std::string& page) {
  for (const auto& m : kMarkup) {
    EXPECT_EQ(page.find(m.typed), std::string::npos) << m.typed;
    EXPECT_NE(page.find(m.escaped), std::string::npos) << m.escaped;
  }
  EXPECT_EQ(page.find("<u>"), std::string::npos);
}

TEST_F(Markup, IsTextOnTheListTheApplicationAndTheSearch) {
  Server s(db_);
  Reviewer rv{s, "10.14.0.1"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  const std::string list = rv.Get("/hq/")->body;
  ExpectEscaped(list);
  const std::size_t row = list.rfind("/hq/applications/", list.find("&lt;b&gt;Bφb"));
  const std::string id = Between(list.substr(row), "/hq/applications/", "\"");
  const std::string at = "/hq/applications/" + id;
  ASSERT_EQ(rv.Get(at)->status, 200);
  // A note with markup of the reviewer's own, kept in the history.
  ASSERT_EQ(rv.Post(at + "/decision",
                    {{"state", "accepted"}, {"note", "<b>yes</b> & \"ok\""}, {"csrf", rv.csrf}})
                ->status,
            303);
  const std::string page = rv.Get(at)->body;
  ExpectEscaped(page);
  EXPECT_NE(page.find("<br>&lt;b&gt;yes&lt;/b&gt; &amp; &quot;ok&quot;</li>"), std::string::npos);
  EXPECT_EQ(page.find("<b>yes"), std::string::npos);
  // The answers the CSV leaves out are shown as text too.
  EXPECT_NE(page.find("<dd>=1+2</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dd>@φslφ</dd>"), std::string::npos);
  // What is searched for comes back in the search box as text.
  const std::string found = rv.Get("/hq/?q=" + Percent("<u>Lεε\" &"))->body;
  EXPECT_NE(found.find("value=\"&lt;u&gt;Lεε&quot; &amp;\""), std::string::npos);
  EXPECT_EQ(found.find("<u>"), std::string::npos);
}

TEST_F(Markup, IsQuotedInTheCsvAndNoCellIsAFormula) {
  Server s(db_);
  Reviewer rv{s, "10.14.1.1"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  rv.Get("/hq/applications/1");
  const std::string csv_before = rv.Get("/hq/export.csv")->body;
  EXPECT_NE(csv_before.find(",\"<b>Bφb</b>\",\"\"\"αnn\"\" & <u>Lεε</u>\","), std::string::npos)
      << csv_before;
  const struct {
    const char *note, *cell;
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "\"'+1\""},
      {"-1", "\"'-1\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"a, \"b\"", "\"a, \"\"b\"\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_EQ(rv.Post("/hq/applications/1/decision",
                      {{"state", "accepted"}, {"note", c.note}, {"csrf", rv.csrf}})
                  ->status,
              303);
    const std::string csv = rv.Get("/hq/export.csv?state=accepted")->body;
    EXPECT_NE(csv.find(",\"accepted\"," + std::string(c.cell) + "\r\n"), std::string::npos) << csv;
  }
}

}  // namespace
