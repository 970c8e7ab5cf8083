/*
 * Builds the review pages as HTML strings from views the caller has filled in; nothing here
 * touches the store. Each page function makes a Writer, lets Open write the head and navigation,
 * adds its own body and returns what Close takes out of the writer. Raw is given only markup
 * written out in this code, while values go through Text or Number, and a change has to keep to
 * that split. The forms that post carry the token they were handed as a hidden field.
 */
#include "hq/pages.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/words.h"
#include "hq/html.h"

namespace hq::pages {

// On a phone the list's rows stand as blocks, each cell under its column's name, and no
// line is wider than the screen however long a word in it.
const char kStyle[] =
    "body{font-family:sans-serif;max-width:60em;margin:1em auto;padding:0 1em;"
    "overflow-wrap:anywhere}"
    "table{border-collapse:collapse;width:100%}td,th{border-bottom:1px solid #ccc;"
    "padding:.3em;text-align:left}dt{font-weight:bold;margin-top:.6em}"
    "dd{font-family:monospace;white-space:pre-wrap;margin-left:1em}"
    ".field,.house{color:#666;font-weight:normal;font-size:small}.error{color:#a00}"
    "nav form{display:inline}input{max-width:100%;box-sizing:border-box}"
    ".states a{margin-right:.8em}.states a[aria-current]{font-weight:bold}"
    ".notes li{margin-bottom:.4em}.notes .meta{color:#666;font-size:small}"
    "@media (max-width:40em){thead{display:none}table,tbody,tr,td{display:block}"
    "tr{border-bottom:1px solid #ccc;padding:.4em 0}td{border:0;padding:.1em 0}"
    "td::before{color:#666}td:nth-child(1)::before{content:\"No. \"}"
    "td:nth-child(2)::before{content:\"Handle: \"}td:nth-child(3)::before{content:\"Real name: \"}"
    "td:nth-child(4)::before{content:\"Form: \"}td:nth-child(5)::before{content:\"Received: \"}"
    "td:nth-child(6)::before{content:\"State: \"}"
    "dd{margin-left:0}}";

using html::Writer;

std::string Time(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
  return buf;
}

// Works byte by byte, so a letter of several UTF-8 bytes becomes as many escapes: ö, the bytes C3
// B6, gives %C3%B6.
std::string PercentUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // The test for 0 is needed because strchr also finds the string's own terminator, and a zero
    // byte would pass as plain.
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c != 0 && c < 0x80 && std::strchr("!#$&+-.^_`|~", c));
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // Room for the '%', two hex digits and the terminator. As c is unsigned, it never needs more
      // than two digits.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

namespace {

// The head, and the navigation of a logged-in reviewer (with their form token).
void Open(Writer& w, const std::string& title, const std::string& csrf) {
  w.Raw(
       "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>")
      .Text(title)
      .Raw(" · TaLVoX HQ</title><link rel=\"stylesheet\" href=\"/hq/hq.css\"></head><body>");
  // An empty token stands for a page with nobody logged in, which gets no navigation. Logging out
  // is a form and not a link, so that it is a POST and carries the token.
  if (!csrf.empty())
    w.Raw(
         "<nav><a href=\"/hq/\">Applications</a> · <a href=\"/hq/export.csv\">CSV</a> · "
         "<form method=\"post\" action=\"/hq/logout\"><input type=\"hidden\" name=\"csrf\" "
         "value=\"")
        .Text(csrf)
        .Raw("\"><button>Log out</button></form></nav>");
  w.Raw("<h1>").Text(title).Raw("</h1>");
}

std::string Close(Writer& w) { return w.Raw("</body></html>").Take(); }

// Writes "0 applications", "1 application", "2 applications".
void Plural(Writer& w, std::int64_t n) {
  w.Number(n).Raw(" application");
  if (n != 1) w.Raw("s");
}

// In the order of kStates and of counts.by_state: List reads all three with one index.
const char* const kStateNames[] = {"New", "Accepted", "Declined"};

// A list's address: the filter's search and state, and an edge of the page.
std::string ListQuery(const std::string& text, const std::string& state) {
  // Each part ends in '&', so a caller can put after= or before= straight behind it; with no
  // search and no state the result is empty.
  std::string q;
  if (!text.empty()) q += "q=" + PercentUtf8(text) + "&";
  if (!state.empty()) q += "state=" + state + "&";
  return q;
}

std::string Shown(const Answer& a) {
  // An empty answer is read as the byte 0, and the two tick kinds below then show it as not
  // ticked.
  const unsigned char b = a.bytes.empty() ? 0 : static_cast<unsigned char>(a.bytes[0]);
  switch (a.rule->kind) {
    case Kind::text:
      return ToUtf8(a.bytes);
    case Kind::yesno:
      return a.bytes;
    case Kind::tick:
      return b == 'Y' ? "√ (ticked)" : "· (not ticked)";
    case Kind::anykey:
      if (b == 'Y') return "√ (ticked)";
      if (b == 0) return "· (not ticked)";
      // Any other key is named by its number, so that the reviewer sees what was pressed: an N
      // shows as "the key byte 78".
      return "· (not ticked; the key byte " + std::to_string(b) + ")";
  }
  // The four kinds all return above; this line serves a value outside them.
  return {};
}

void Source(Writer& w, const ApplicationView& v) {
  const Record& a = v.record;
  w.Raw("<p class=\"source\">");
  // "import" is the word the import command stores as sender. For anything else the sender itself
  // is shown.
  if (a.sender != "import") {
    w.Raw("Sent from the page by ").Text(a.sender).Raw(".</p>");
    return;
  }
  if (!v.source) {
    w.Raw("Imported from a spool; its applications.log had no line for the file.</p>");
    return;
  }
  // Each part the log knew: a door has a node, a telnet caller no alias, a local run no
  // address.
  const SpoolSource& s = *v.source;
  w.Raw("Imported from a spool:");
  // What goes before the next part: a space until one has been written, a comma after that. Node 2
  // and alias X with no door give "Imported from a spool: node 2, alias X, " and then the time.
  const char* sep = " ";
  if (!s.node.empty()) w.Raw(" node ").Text(s.node), sep = ", ";
  if (!s.alias.empty()) w.Text(sep).Raw("alias ").Text(s.alias), sep = ", ";
  if (!s.via.empty()) w.Text(sep).Raw("by ").Text(s.via), sep = ", ";
  // The peer is an address and a port with a space between them. Without the space the part is
  // left out.
  const std::size_t space = s.peer.find(' ');
  if (space != std::string::npos)
    w.Raw(" from ").Text(s.peer.substr(0, space)).Raw(" port ").Text(s.peer.substr(space + 1));
  w.Text(sep).Text(Time(s.at)).Raw(".</p>");
}

void Notes(Writer& w, const std::vector<Note>& notes) {
  // No notes, no heading either.
  if (notes.empty()) return;
  w.Raw("<h2>Notes</h2><ol class=\"notes\">");
  for (const Note& n : notes) {
    w.Raw("<li><span class=\"meta\">").Text(Time(n.at)).Raw(", ");
    w.Text(n.author.empty() ? "(unknown)" : n.author).Raw(", ").Text(n.state).Raw("</span>");
    // An entry may have no text; its time, author and state still show.
    if (!n.body.empty()) w.Raw("<br>").Text(n.body);
    w.Raw("</li>");
  }
  w.Raw("</ol>");
}

void Answers(Writer& w, const hq::Application& app) {
  // Picks the set of wordings to look the fields up in; every form but the coder's uses the
  // board's.
  const console::Forms form = app.form == Form::kCoder ? console::kCoderForm : console::kBoardForm;
  w.Raw("<h2>Answers</h2><dl>");
  for (const Answer& ans : app.answers) {
    // A field without wording there gives null, and the question and the field's name then stand
    // alone.
    const console::Words* words = console::WordsOfField(form, ans.rule->field);
    w.Raw("<dt>");
    if (words) w.Text(words->words).Raw(" ");
    w.Raw("<span class=\"house\">")
        .Text(ans.rule->question)
        .Raw("</span> <span class=\"field\">")
        .Text(ans.rule->field)
        .Raw("</span></dt><dd>")
        .Text(Shown(ans))
        .Raw("</dd>");
  }
  w.Raw("</dl>");
}

}  // namespace

std::string Login(const std::string& error, const std::string& csrf) {
  Writer w;
  // The empty token keeps the navigation off; the one given to Login goes into its own form below.
  Open(w, "Log in", "");
  if (!error.empty()) w.Raw("<p class=\"error\">").Text(error).Raw("</p>");
  w.Raw(
       "<form method=\"post\" action=\"/hq/login\">"
       "<p><label>User <input name=\"user\" autocomplete=\"username\" required></label></p>"
       "<p><label>Password <input name=\"password\" type=\"password\" "
       "autocomplete=\"current-password\" required></label></p>"
       "<input type=\"hidden\" name=\"csrf\" value=\"")
      .Text(csrf)
      .Raw("\"><p><button>Log in</button></p></form>");
  return Close(w);
}

std::string Message(const std::string& title, const std::string& text, const std::string& csrf) {
  Writer w;
  Open(w, title, csrf);
  w.Raw("<p>").Text(text).Raw("</p>");
  return Close(w);
}

std::string List(const ListView& v) {
  Writer w;
  Open(w, "Applications", v.csrf);
  w.Raw(
       "<form method=\"get\" action=\"/hq/\"><label>Handle, real name or answer <input "
       "name=\"q\" value=\"")
      .Text(v.filter.text)
      .Raw("\"></label> ");
  // Carried along as a hidden field, or a new search would fall back from the chosen state to all
  // of them.
  if (!v.filter.state.empty())
    w.Raw("<input type=\"hidden\" name=\"state\" value=\"").Text(v.filter.state).Raw("\">");
  w.Raw("<button>Search</button></form>");
  // The states with how many are in each, of all the applications.
  w.Raw("<p class=\"states\">");
  // -1 is the "All" link, with an empty state and the total; 0 to 2 index the states. The links
  // keep the search text, so changing the state does not lose it.
  for (int i = -1; i < 3; ++i) {
    const std::string state = i < 0 ? "" : kStates[i];
    w.Raw("<a href=\"/hq/?").Text(ListQuery(v.filter.text, state)).Raw("\"");
    // The style sheet shows the link with this attribute in bold, and screen readers announce it
    // as the current one.
    if (state == v.filter.state) w.Raw(" aria-current=\"page\"");
    w.Raw(">")
        .Text(i < 0 ? "All" : kStateNames[i])
        .Raw(" (")
        .Number(i < 0 ? v.counts.total() : v.counts.by_state[i])
        .Raw(")</a>");
  }
  w.Raw("</p><p>");
  // `found` is then a lower bound and not the full count.
  if (v.more_found) w.Raw("more than ");
  Plural(w, v.found);
  w.Raw(
      "</p><table><thead><tr><th>No.</th><th>Handle</th><th>Real name</th><th>Form</th>"
      "<th>Received</th><th>State</th></tr></thead><tbody>");
  for (const Listed& a : v.page.rows) {
    w.Raw("<tr><td><a href=\"/hq/applications/")
        .Number(a.id)
        .Raw("\">")
        .Number(a.id)
        .Raw("</a></td><td>")
        .Text(a.alias)
        .Raw("</td><td>")
        .Text(a.real_name)
        .Raw("</td><td>")
        .Text(a.form)
        .Raw("</td><td>")
        .Text(Time(a.received))
        .Raw("</td><td>")
        .Text(a.state)
        .Raw("</td></tr>");
  }
  w.Raw("</tbody></table><p>");
  // The newest row stands first, so "Newer" starts from the first row's id and "Older" from the
  // last one's: a page showing 50 down to 31 links to after=50 and before=31. Both keep the search
  // and the state.
  const std::string qs = ListQuery(v.filter.text, v.filter.state);
  // The rows are tested as well because front() and back() need one; an empty page gets neither
  // link.
  if (v.page.newer && !v.page.rows.empty())
    w.Raw("<a href=\"/hq/?")
        .Text(qs)
        .Raw("after=")
        .Number(v.page.rows.front().id)
        .Raw("\">Newer</a> ");
  if (v.page.older && !v.page.rows.empty())
    w.Raw("<a href=\"/hq/?")
        .Text(qs)
        .Raw("before=")
        .Number(v.page.rows.back().id)
        .Raw("\">Older</a>");
  w.Raw("</p>");
  return Close(w);
}

std::string Application(const ApplicationView& v) {
  const Record& a = v.record;
  Writer w;
  Open(w, "Application " + std::to_string(a.id), v.csrf);
  w.Raw("<p>")
      .Text(a.form)
      .Raw(" form, received ")
      .Text(Time(a.received))
      .Raw(". File <a href=\"/hq/applications/")
      .Number(a.id)
      .Raw("/file\">")
      .Text(a.name)
      .Raw("</a> (")
      .Number(static_cast<std::int64_t>(a.file.size()))
      .Raw(" bytes, SHA-256 ")
      .Text(a.hash)
      .Raw(").</p>");
  Source(w, v);
  w.Raw("<p>State: <strong>").Text(a.state).Raw("</strong>");
  // An empty name means that no decision has been recorded, and the time beside it would say
  // nothing.
  if (!a.decided_by.empty()) w.Raw(" by ").Text(a.decided_by).Raw(", ").Text(Time(a.decided_at));
  w.Raw("</p>");
  Notes(w, v.notes);
  // The three buttons share the name "state" and the browser sends the value of the one pressed:
  // accepted, declined, or empty for a note that decides nothing. The note goes along with any of
  // them.
  w.Raw("<form method=\"post\" action=\"/hq/applications/")
      .Number(a.id)
      .Raw("/decision\"><input type=\"hidden\" name=\"csrf\" value=\"")
      .Text(v.csrf)
      .Raw("\"><p><label>Note <input name=\"note\" size=\"60\" maxlength=\"")
      .Number(static_cast<std::int64_t>(v.max_note))
      .Raw(
          "\"></label></p><p><button name=\"state\" value=\"accepted\">Accept</button> "
          "<button name=\"state\" value=\"declined\">Decline</button> "
          "<button name=\"state\" value=\"\">Add the note</button></p></form>");
  // Without parsed answers the reason is shown in their place. The file's link and the decision
  // form above do not depend on them and stay usable.
  if (v.app)
    Answers(w, *v.app);
  else
    w.Raw("<p class=\"error\">").Text(v.refusal).Raw("</p>");
  return Close(w);
}

}  // namespace hq::pages
