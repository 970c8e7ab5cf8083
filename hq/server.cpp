#include "hq/server.h"

#include <arpa/inet.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "console/cp437.h"
#include "hq/form.h"
#include "hq/http.h"
#include "hq/log.h"
#include "hq/pages.h"
#include "hq/review.h"
#include "hq/service.h"
#include "hq/site.h"

namespace hq {

namespace {

// The review pages load nothing but their own stylesheet and post only to themselves.
constexpr const char* kReviewPolicy =
    "default-src 'none'; style-src 'self'; form-action 'self'; frame-ancestors 'none';"
    " base-uri 'none'";
// The page runs its WebAssembly and talks only to this server.
constexpr const char* kSitePolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self';"
    " img-src 'self' data: blob:; connect-src 'self' blob:; object-src 'none'; form-action 'none';"
    " frame-ancestors 'none'; base-uri 'none'";

// The path must stay the same as the intake route in Hq::Routes.
constexpr const char* kConfig = "{\"intake\": \"/api/applications\"}";

constexpr int kPageSize = 50;
// Counted in bytes, while a browser counts maxlength in UTF-16 units. The number also stands in
// Show's form and in Decide's refusal text, which must change with it.
constexpr std::size_t kMaxNote = 2000;

// NextUtf8 moves i forward itself, hence the loop without a step. An empty string is valid.
bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();)
    if (cp437::NextUtf8(s, i) < 0) return false;
  return true;
}

// The value of one cookie of the request's Cookie header.
std::string Cookie(const http::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::size_t start = header.find_first_not_of(' ', at);
    if (start < end) {
      std::size_t eq = header.find('=', start);
      if (eq < end && header.compare(start, eq - start, name) == 0)
        return header.substr(eq + 1, end - eq - 1);
    }
    at = end + 1;
  }
  return {};
}

std::string Disposition(const std::string& utf8_name) {
  std::string ascii;
  for (unsigned char c : utf8_name)
    if (c >= 0x80) {
      if ((c & 0xC0) != 0x80) ascii += '_';
    } else {
      ascii += c < 0x20 || c == '"' || c == '\\' ? '_' : static_cast<char>(c);
    }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" +
         pages::PercentUtf8(utf8_name);
}

// A spreadsheet must not take a cell for a formula.
std::string CsvCell(const std::string& s) {
  std::string v = s;
  // The leading apostrophe makes a spreadsheet read the cell as text: =1+1 is written as '=1+1.
  // Only the first character decides.
  if (!v.empty() && std::strchr("=+-@\t\r", v[0])) v = "'" + v;
  std::string out = "\"";
  // Inner quotes are doubled and the cell is always quoted, so commas and line breaks stay inside
  // it.
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class Hq {
 public:
  Hq(Db& db, const ServerOptions& o) : db_(db), o_(o), limits_(db), intake_(db) {}

  void Routes(http::Router& s) {
    s.Post("/api/applications",
           [this](const http::Request& q, http::Response& r) { Intake(q, r); });
    s.Get("/hq/hq.css", [](const http::Request&, http::Response& res) {
      res.set_content(pages::kStyle, "text/css");
    });
    s.Get("/hq", [](const http::Request&, http::Response& res) { res.set_redirect("/hq/", 303); });
    s.Get("/hq/login",
          [this](const http::Request& q, http::Response& r) { LoginPage(q, r, "", 200); });
    s.Post("/hq/login", [this](const http::Request& q, http::Response& r) { Login(q, r); });
    s.Post("/hq/logout", [this](const http::Request& q, http::Response& r) { Logout(q, r); });
    s.Get("/hq/", [this](const http::Request& q, http::Response& r) { List(q, r); });
    s.Get(R"(/hq/applications/(\d{1,18}))",
          [this](const http::Request& q, http::Response& r) { Show(q, r); });
    s.Post(R"(/hq/applications/(\d{1,18})/decision)",
           [this](const http::Request& q, http::Response& r) { Decide(q, r); });
    s.Get(R"(/hq/applications/(\d{1,18})/file)",
          [this](const http::Request& q, http::Response& r) { File(q, r); });
    s.Get("/hq/export.csv", [this](const http::Request& q, http::Response& r) { Csv(q, r); });
    s.Get("/healthz", [this](const http::Request& q, http::Response& r) { Health(q, r); });
  }

  // An empty function in the options means the system clock. Sessions, login locks, intake counts
  // and decisions take their time from here.
  std::int64_t Now() const { return o_.now ? o_.now() : static_cast<std::int64_t>(time(nullptr)); }

  bool FromProxy(const http::Request& q) const {
    return !o_.trusted_proxy.empty() && q.remote_addr == o_.trusted_proxy;
  }
  // The sender: the proxy's last hop when the proxy is trusted, else the peer.
  std::string Sender(const http::Request& q) const {
    if (FromProxy(q) && q.has_header("X-Forwarded-For")) {
      std::string v = q.get_header_value("X-Forwarded-For");
      std::size_t comma = v.rfind(',');
      std::string last = comma == std::string::npos ? v : v.substr(comma + 1);
      last.erase(0, last.find_first_not_of(' '));
      last.erase(last.find_last_not_of(' ') + 1);
      unsigned char buf[16];
      if (inet_pton(AF_INET, last.c_str(), buf) == 1 || inet_pton(AF_INET6, last.c_str(), buf) == 1)
        return last;
    }
    return q.remote_addr;
  }
  bool Https(const http::Request& q) const {
    return FromProxy(q) && q.get_header_value("X-Forwarded-Proto") == "https";
  }

 private:
  static void JsonError(http::Response& r, int status, const std::string& message, int line = 0) {
    std::string body = "{\"error\": " + JsonText(message);
    if (line > 0) body += ", \"line\": " + std::to_string(line);
    r.status = status;
    r.set_content(body + "}", "application/json");
  }

  static void TooMany(http::Response& r, std::int64_t now) {
    // The counters are an hour of the clock's: the next one starts afresh.
    const std::int64_t wait = (Hour(now) + 1) * 3600 - now;
    r.set_header("Retry-After", std::to_string(wait));
    JsonError(r, 429,
              "too many applications from this address; try again in " +
                  std::to_string((wait + 59) / 60) + " minutes");
  }

  void Intake(const http::Request& q, http::Response& r) {
    const std::int64_t now = Now();
    TidyNow(now);
    const std::string sender = Sender(q);
    const std::string addr = http::AddressGroup(sender);
    // Why in a word and the line it is about: a refusal's sentence may quote an answer.
    auto refused = [&](const char* why, int line = 0) {
      Log("intake.refused", {F("why", why), F("line", line), F("addr", sender)});
    };
    const int per_hour = limits_.Get(now).intake_per_hour;
    if (intake_.OverLimit(addr, now, per_hour)) return refused("limit"), TooMany(r, now);
    if (!q.has_param("name"))
      return refused("no_name"), JsonError(r, 400, "the file's name is missing (?name=)");
    if (q.body.size() > kMaxFileBytes)
      return refused("too_large"),
             JsonError(r, 413,
                       "the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    Refusal why;
    std::optional<Application> app = Parse(q.get_param_value("name"), q.body, why);
    if (!app)
      return refused("not_an_application", why.line), JsonError(r, 400, why.message, why.line);
    hq::Intake in;
    in.app = &*app;
    in.bytes = &q.body;
    in.sender = sender;
    in.addr = addr;
    in.per_hour = per_hour;
    in.now = now;
    intake_.Keep(in);
    if (in.refused) return refused("limit"), TooMany(r, now);
    Log(in.stored.first ? "intake.stored" : "intake.again",
        {F("id", in.stored.id), F("form", FormName(app->form)), F("addr", sender)});
    r.status = in.stored.first ? 201 : 200;
    r.set_content("{\"id\": " + std::to_string(in.stored.id) +
                      ", \"receipt\": " + JsonText(in.stored.receipt) + "}",
                  "application/json");
  }

  // For a load balancer or a monitor: whether the store answers, from this server.
  void Health(const http::Request& q, http::Response& r) {
    try {
      Db::Lease c = db_.Get();
      c->Exec("SELECT 1");
      r.set_content("ok\n", "text/plain; charset=utf-8");
    } catch (const std::exception& e) {
      Log("store.error", {F("path", q.path), F("error", e.what())});
      r.status = 503;
      r.set_header("Retry-After", "5");
      r.set_content("the store does not answer\n", "text/plain; charset=utf-8");
    }
  }

  void Cookie(http::Response& r, const http::Request& q, const std::string& name,
              const std::string& value, const std::string& path, std::int64_t max_age) {
    std::string c = name + "=" + value + "; Path=" + path + "; Max-Age=" + std::to_string(max_age) +
                    "; HttpOnly; SameSite=Strict";
    if (Https(q)) c += "; Secure";
    r.set_header("Set-Cookie", c);
  }

  void LoginPage(const http::Request& q, http::Response& r, const std::string& error, int status) {
    std::string pre = ::hq::RandomHex(32);
    Cookie(r, q, "tvx_login", pre, "/hq/login", 3600);
    r.status = status;
    r.set_content(pages::Login(error, CsrfToken(pre)), "text/html; charset=utf-8");
  }

  void Login(const http::Request& q, http::Response& r) {
    const std::string addr = http::AddressGroup(Sender(q));
    const std::string pre = ::hq::Cookie(q, "tvx_login");
    if (pre.size() != 64 || !SameSecret(q.get_param_value("csrf"), CsrfToken(pre)))
      return LoginPage(q, r, "The form had expired; please log in again.", 403);
    const std::int64_t now = Now();
    TidyNow(now);
    const Limits limits = limits_.Get(now);
    const std::string user = q.get_param_value("user");
    const hq::Login in = LogIn(db_, user, q.get_param_value("password"), addr, now, limits);
    if (in.result == hq::Login::kLocked) {
      Log("login.locked", {F("user", user), F("addr", addr)});
      return LoginPage(q, r,
                       "Too many wrong passwords for this user from this address; try again in " +
                           std::to_string(limits.lock_seconds) + " seconds.",
                       429);
    }
    if (in.result == hq::Login::kWrong) {
      Log("login.failed", {F("user", user), F("addr", addr)});
      return LoginPage(q, r, "Wrong user or password.", 403);
    }
    Log("login.ok", {F("user", in.name), F("addr", addr)});
    std::string token = NewSession(db_, in.user, now);
    Cookie(r, q, "tvx_session", token, "/hq", kSessionSeconds);
    r.set_redirect("/hq/", 303);
  }

  // The session of a review request; else the answer has been set (to the login page).
  std::optional<Session> Need(const http::Request& q, http::Response& r, std::string& token) {
    token = ::hq::Cookie(q, "tvx_session");
    std::optional<Session> s = FindSession(db_, token, Now());
    if (!s) r.set_redirect("/hq/login", 303);
    return s;
  }
  // The same, for a form sent: its token must be the session's.
  std::optional<Session> NeedForm(const http::Request& q, http::Response& r, std::string& token) {
    std::optional<Session> s = Need(q, r, token);
    if (s && !SameSecret(q.get_param_value("csrf"), CsrfToken(token))) {
      r.status = 403;
      r.set_content(pages::Message("Refused",
                                   "The form's token is missing or wrong. Reload the page and "
                                   "send it again.",
                                   ""),
                    "text/html; charset=utf-8");
      return std::nullopt;
    }
    return s;
  }

  void Logout(const http::Request& q, http::Response& r) {
    std::string token;
    std::optional<Session> s = NeedForm(q, r, token);
    if (!s) return;
    EndSession(db_, token);
    Log("logout", {F("user", s->user_name), F("addr", Sender(q))});
    Cookie(r, q, "tvx_session", "", "/hq", 0);
    r.set_redirect("/hq/login", 303);
  }

  // The list's filter as the request gives it: a search of valid UTF-8 of at most 100
  // bytes, a state by name.
  static Filter Filtered(const http::Request& q) {
    Filter f;
    f.text = q.get_param_value("q");
    if (!ValidUtf8(f.text) || f.text.size() > 100) f.text.clear();
    for (const char* s : kStates)
      if (q.get_param_value("state") == s) f.state = s;
    return f;
  }
  static std::int64_t Id(const std::string& s) {
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
      return 0;
    return std::atoll(s.c_str());
  }

  void List(const http::Request& q, http::Response& r) {
    std::string token;
    if (!Need(q, r, token)) return;
    const Filter filter = Filtered(q);
    const std::int64_t before = Id(q.get_param_value("before"));
    const std::int64_t after = before ? 0 : Id(q.get_param_value("after"));
    pages::ListView v;
    v.filter = filter;
    v.page = ::hq::List(db_, filter, before, after, kPageSize);
    v.counts = CountStates(db_);
    v.csrf = CsrfToken(token);
    if (filter.text.empty()) {
      v.found = v.counts.total();
      for (std::size_t i = 0; i < 3; ++i)
        if (filter.state == kStates[i]) v.found = v.counts.by_state[i];
    } else {
      // A search counts what it finds only so far: a page does not read every match.
      constexpr std::int64_t kCap = 1000;
      v.found = CountFound(db_, filter, kCap + 1);
      if (v.found > kCap) v.found = kCap, v.more_found = true;
    }
    r.set_content(pages::List(v), "text/html; charset=utf-8");
  }

  void NotFound(http::Response& r, const std::string& token) {
    r.status = 404;
    r.set_content(pages::Message("Not found", "No such application.", CsrfToken(token)),
                  "text/html; charset=utf-8");
  }

  void Show(const http::Request& q, http::Response& r) {
    std::string token;
    if (!Need(q, r, token)) return;
    const std::optional<Record> a = Find(db_, Id(q.matches[1].str()));
    if (!a) return NotFound(r, token);
    pages::ApplicationView v;
    v.record = *a;
    Refusal why;
    v.app = Parse(a->name, a->file, why);
    v.refusal = why.message;
    v.notes = Notes(db_, a->id);
    v.source = SourceOf(db_, a->id);
    v.max_note = kMaxNote;
    v.csrf = CsrfToken(token);
    r.set_content(pages::Application(v), "text/html; charset=utf-8");
  }

  // A note is text on a line: UTF-8 without control characters, tabs allowed.
  static bool NoteText(const std::string& note) {
    if (note.size() > kMaxNote || !ValidUtf8(note)) return false;
    for (std::size_t i = 0; i < note.size();) {
      const long c = cp437::NextUtf8(note, i);
      if ((c < 0x20 && c != '\t') || (c >= 0x7F && c < 0xA0)) return false;
    }
    return true;
  }

  void Decide(const http::Request& q, http::Response& r) {
    std::string token;
    std::optional<Session> s = NeedForm(q, r, token);
    if (!s) return;
    const std::string state = q.get_param_value("state");
    const std::string note = q.get_param_value("note");
    // No state: the note alone, which then must say something.
    if ((state != "accepted" && state != "declined" && state != "") || !NoteText(note) ||
        (state.empty() && note.empty())) {
      r.status = 400;
      r.set_content(pages::Message("Refused",
                                   "A decision is accepted or declined, with a note of at most " +
                                       std::to_string(kMaxNote) +
                                       " bytes of UTF-8 text on one line (tabs allowed, no other "
                                       "control characters); a note alone is not empty.",
                                   CsrfToken(token)),
                    "text/html; charset=utf-8");
      return;
    }
    const std::int64_t id = Id(q.matches[1].str());
    if (!::hq::Decide(db_, id, state, note, s->user_name, Now())) return NotFound(r, token);
    Log(state.empty() ? "note" : "decision",
        {F("user", s->user_name), F("id", id), F("state", state.empty() ? "kept" : state)});
    r.set_redirect("/hq/applications/" + std::to_string(id), 303);
  }

  void File(const http::Request& q, http::Response& r) {
    std::string token;
    if (!Need(q, r, token)) return;
    const std::optional<Record> a = Find(db_, Id(q.matches[1].str()));
    if (!a) {
      r.status = 404;
      r.set_content("no such application\n", "text/plain");
      return;
    }
    r.set_header("Content-Disposition", Disposition(a->name));
    r.set_content(a->file, "application/octet-stream");
  }

  // The export goes out as it is read, a batch of rows at a time, however many there are.
  static constexpr int kExportBatch = 500;

  void Csv(const http::Request& q, http::Response& r) {
    std::string token;
    const std::optional<Session> s = Need(q, r, token);
    if (!s) return;
    const Filter filter = Filtered(q);
    Log("export", {F("user", s->user_name), F("addr", Sender(q)),
                   F("state", filter.state.empty() ? "any" : filter.state),
                   F("search", filter.text.empty() ? "no" : "yes")});
    r.set_header("Content-Disposition", "attachment; filename=\"applications.csv\"");
    struct Progress {
      std::int64_t before = 0;
      bool header = true;
    };
    auto at = std::make_shared<Progress>();
    r.set_chunked_content_provider(
        "text/csv; charset=utf-8", [this, filter, at](std::size_t, http::DataSink& sink) {
          std::string out;
          if (at->header) {
            out = "id,file,form,handle,real name,received,sender,state,note\r\n";
            at->header = false;
          }
          Rows rows;
          try {
            rows = ExportBatch(db_, filter, at->before, kExportBatch);
          } catch (const std::exception& e) {
            // The answer has begun: all that is left is to cut it short.
            Log("store.error", {F("path", "/hq/export.csv"), F("error", e.what())});
            return false;
          }
          for (const Row& row : rows) {
            out += row[0] + "," + CsvCell(row[1]) + "," + CsvCell(row[2]) + "," + CsvCell(row[3]) +
                   "," + CsvCell(row[4]) + "," + CsvCell(pages::Time(std::atoll(row[5].c_str()))) +
                   "," + CsvCell(row[6]) + "," + CsvCell(row[7]) + "," + CsvCell(row[8]) + "\r\n";
            at->before = std::atoll(row[0].c_str());
          }
          if (!out.empty() && !sink.write(out.data(), out.size())) return false;
          if (rows.size() < static_cast<std::size_t>(kExportBatch)) sink.done();
          return true;
        });
  }

  // Aged counters and sessions go at most once in this many seconds, by whichever
  // request comes first after.
  void TidyNow(std::int64_t now) {
    std::int64_t due = next_tidy_.load();
    if (now < due || !next_tidy_.compare_exchange_strong(due, now + 600)) return;
    Tidy(db_, now);
  }

  Db& db_;
  const ServerOptions& o_;
  LimitsCache limits_;
  GroupCommit intake_;
  std::atomic<std::int64_t> next_tidy_{0};
};

}  // namespace

// May have changed host and port even when it returns false, so use them only after true.
bool ParseListen(const std::string& value, std::string& host, int& port) {
  // The last colon splits, so those inside a bracketed IPv6 address stay with the host.
  std::size_t colon = value.rfind(':');
  if (colon == std::string::npos) return false;
  host = value.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string p = value.substr(colon + 1);
  // Five digits keep atoi in range, and signs and blanks are refused. 99999 gets through here but
  // fails the 65535 check below. Port 0 is allowed and makes Serve take a free one.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::atoi(p.c_str());
  unsigned char buf[16];
  bool address =
      inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
  return port <= 65535 && (address || host == "localhost");
}

bool IsLoopback(const std::string& host) {
  unsigned char b[16];
  if (host == "localhost") return true;
  // The whole 127 block counts; inet_pton writes the first number of the address to b[0].
  if (inet_pton(AF_INET, host.c_str(), b) == 1) return b[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), b) == 1)
    return host == "::1" || std::string(host) == "0:0:0:0:0:0:0:1";
  return false;
}

namespace {

// Form bodies of the review pages: a note of 2000 bytes of UTF-8 percent-encoded, its token.
constexpr std::size_t kMaxFormBytes = 16 * 1024;

// The path is top or below it: /hq and /hq/..., not /hq-config.json.
bool Under(const std::string& path, const std::string& top) {
  return path.rfind(top, 0) == 0 && (path.size() == top.size() || path[top.size()] == '/');
}

// The headers every answer carries, a refusal of the transport's too.
void Secure(const Hq& hq, const http::Request& q, http::Response& r) {
  const bool review = Under(q.path, "/hq") || Under(q.path, "/api");
  r.set_header("Content-Security-Policy", review ? kReviewPolicy : kSitePolicy);
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Referrer-Policy", "no-referrer");
  r.set_header("X-Frame-Options", "DENY");
  if (review) r.set_header("Cache-Control", "no-store");
  if (hq.Https(q)) r.set_header("Strict-Transport-Security", "max-age=31536000");
}

// The words of an answer that no handler gave a body.
void ErrorBody(const http::Request& q, http::Response& r) {
  if (!r.body.empty()) return;
  const bool api = Under(q.path, "/api");
  std::string what;
  switch (r.status) {
    case 400:
      what = "the request is malformed";
      break;
    case 404:
      what = "not found";
      break;
    case 405:
      what = "not a method this address takes";
      break;
    case 408:
      what = "the request came too slowly";
      break;
    case 413:
      what = api ? "the request is larger than 4096 bytes" : "the request is too large";
      break;
    case 431:
      what = "the request's headers are too large";
      break;
    default:
      what = "the request was refused";
  }
  if (api)
    r.set_content("{\"error\": \"" + what + "\"}", "application/json");
  else
    r.set_content(what + "\n", "text/plain; charset=utf-8");
}

void StoreFailed(const std::string& path, const char* what) {
  if (what)
    Log("store.error", {F("path", path), F("error", what)});
  else
    Log("store.error", {F("path", path)});
}

// The store is down or busy, not the request wrong: the client may come back.
void Unavailable(const http::Request& q, http::Response& r, const char* what) {
  StoreFailed(q.path, what);
  r = http::Response{};
  r.status = 503;
  r.set_header("Retry-After", "5");
  r.set_content("{\"error\": \"the store failed; try again later\"}", "application/json");
}

// One request: the intake's config, then the routes, then the site's files.
void Respond(Hq& hq, const http::Router& routes, Site* site, http::Request& q, http::Response& r) {
  try {
    bool other_method = false;
    if (q.path == "/hq-config.json" && (q.method == "GET" || q.method == "HEAD")) {
      // The site's own hq-config.json names no intake; served from here, the page finds ours.
      r.set_content(kConfig, "application/json");
      r.set_header("Cache-Control", "no-cache");
    } else if (!routes.Route(q, r, &other_method) && !(site && site->Serve(q, r))) {
      r = http::Response{};
      if (other_method || (site && q.method != "GET" && q.method != "HEAD")) {
        r.status = 405;
        r.set_header("Allow", other_method ? "POST" : "GET, HEAD");
      } else {
        r.status = 404;
      }
    }
  } catch (const std::exception& x) {
    Unavailable(q, r, x.what());
  } catch (...) {
    Unavailable(q, r, nullptr);
  }
  if (r.provider) {
    // A store failure halfway cuts the answer off; the client sees it unfinished.
    r.provider = [p = std::move(r.provider), path = q.path](std::size_t offset,
                                                            http::DataSink& sink) {
      try {
        return p(offset, sink);
      } catch (const std::exception& x) {
        StoreFailed(path, x.what());
      } catch (...) {
        StoreFailed(path, nullptr);
      }
      return false;
    };
  }
  ErrorBody(q, r);
  Secure(hq, q, r);
}

}  // namespace

int Serve(Db& db, const ServerOptions& o, const std::function<void(int)>& ready) {
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Site> site;
  if (!o.site.empty() && !(site = Site::Open(o.site))) {
    std::fprintf(stderr, "tvx-hq: %s: not a folder to serve\n", o.site.c_str());
    return 1;
  }
  Hq hq(db, o);
  http::Router routes;
  hq.Routes(routes);

  http::Config c;
  c.host = o.host;
  c.port = o.port;
  c.threads = o.threads;
  c.trusted_proxy = o.trusted_proxy;
  c.limits.max_connections = o.max_connections;
  c.limits.per_address = o.max_per_address;
  c.body_limit = [](const std::string& method, const std::string& path) {
    return method == "POST" && path == "/api/applications" ? kMaxFileBytes : kMaxFormBytes;
  };
  c.error_answer = [&hq](const http::Request& q, http::Response& r) {
    ErrorBody(q, r);
    Secure(hq, q, r);
  };
  http::Server server(c);
  std::string error;
  if (!server.Listen(error)) {
    std::fprintf(stderr, "tvx-hq: %s\n", error.c_str());
    return 1;
  }
  ready(server.port());
  server.Run([&](http::Request& q, http::Response& r) { Respond(hq, routes, site.get(), q, r); });
  return 0;
}

}  // namespace hq
