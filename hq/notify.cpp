/*
 * Checks and stores the URL settings, and sends the queued notifications from a background thread.
 * Loop calls Round until Stop; Round claims a due row in one transaction, posts it with no
 * transaction open, then deletes it or sets its next try in another. The claim's time limit keeps
 * other servers off the row meanwhile and frees it if the sender dies. SetOrigin belongs before
 * Start. The mutex guards origin_; stopping_ is atomic because the transfer's callback reads it
 * without the lock.
 */
#include "hq/notify.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "hq/log.h"
#include "hq/service.h"

namespace hq {

namespace {

std::string IsoTime(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::string Part(CURLUPart part) {
    char* v = nullptr;
    // A part the URL lacks gives an empty string. What libcurl hands out must go back through
    // curl_free, so it is copied first.
    if (curl_url_get(h, part, &v, 0) != CURLUE_OK || !v) return {};
    std::string s = v;
    curl_free(v);
    return s;
  }
};

}  // namespace

bool WebUrl(const std::string& url) {
  for (unsigned char c : url)
    if (c <= ' ' || c >= 0x7F) return false;
  CurlUrl u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = u.Part(CURLUPART_SCHEME);
  // rfind from position 0 asks whether the text as typed starts with the scheme. These two schemes
  // are also the ones Post lets libcurl use.
  return (scheme == "http" || scheme == "https") && !u.Part(CURLUPART_HOST).empty() &&
         url.rfind(scheme + "://", 0) == 0;
}

bool IsUrlSetting(const std::string& key) { return key == "notify_url" || key == "public_url"; }

bool SetUrl(Db& db, const std::string& key, const std::string& value) {
  if (!IsUrlSetting(key) || (!value.empty() && !WebUrl(value))) return false;
  std::string v = value;
  // Round appends "/hq/applications/N" to this address, and a slash left at the end would be
  // doubled. An empty value is stored as an empty row, which Round takes as unset.
  if (key == "public_url")
    while (!v.empty() && v.back() == '/') v.pop_back();
  db.Transaction([&](Conn& c) {
    return c.Exec(
        "INSERT INTO settings (key, value) VALUES ($1, $2)"
        " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {Text(key), Text(v)});
  });
  return true;
}

std::string NotifyJson(std::int64_t id, const std::string& form, const std::string& handle,
                       std::int64_t received, const std::string& url) {
  return "{\"id\": " + std::to_string(id) + ", \"form\": " + JsonText(form) +
         ", \"handle\": " + JsonText(handle) + ", \"received\": " + JsonText(IsoTime(received)) +
         ", \"url\": " + JsonText(url) + "}";
}

std::int64_t RetryIn(std::int64_t tries) {
  std::int64_t wait = kFirstRetry;
  // With 10 and 3600: one failure waits 10 s, two 20, nine 2560; the tenth would give 5120 and is
  // cut to 3600. The loop stops once past the cap, so no count of tries can overflow it.
  for (std::int64_t i = 1; i < tries && wait < kMaxRetry; ++i) wait *= 2;
  return std::min(wait, kMaxRetry);
}

// An empty body marks a row that was deleted instead of claimed, with nothing to post.
struct Notifier::Claim {
  std::int64_t row = 0, application = 0, tries = 0;
  std::string body, url;
};

Notifier::Notifier(Db& db, std::function<std::int64_t()> now) : db_(db), now_(std::move(now)) {}

Notifier::~Notifier() { Stop(); }

void Notifier::SetOrigin(const std::string& origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  origin_ = origin;
}

void Notifier::Start() {
  // Before the thread: libcurl's global set-up is not to be raced.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  thread_ = std::thread([this] { Loop(); });
}

void Notifier::Stop() {
  {
    // Set under the lock, so that Loop cannot test the flag, miss the change and then sleep
    // through the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Not joinable when Start was never called or an earlier Stop has joined, so the destructor may
  // call Stop again.
  if (thread_.joinable()) thread_.join();
}

void Notifier::Loop() {
  // Rows queued by any server sharing the store, and retries coming due, are found by
  // looking again this often.
  constexpr auto kPoll = std::chrono::milliseconds(500);
  while (!stopping_) {
    bool sent = false;
    try {
      sent = Round();
    } catch (const std::exception& e) {
      Log("store.error", {F("path", "notify"), F("error", e.what())});
    }
    // After a row dealt with, the next is looked for at once and a backlog drains without pauses.
    // An exception leaves `sent` false, so a failing store is tried at the poll's pace and not in
    // a tight loop.
    if (sent) continue;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, kPoll, [this] { return stopping_.load(); });
  }
}

bool Notifier::Round() {
  const std::int64_t now = now_();
  std::string origin;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    origin = origin_;
  }
  // A read first: the writer, which the intake needs, is taken only when a row is due.
  if (db_.Get()
          ->Exec("SELECT 1 FROM notify_queue WHERE due <= $1 AND claimed_until <= $1 LIMIT 1",
                 {Int(now)})
          .empty())
    return false;
  const std::optional<Claim> claim = db_.Transaction([&](Conn& c) -> std::optional<Claim> {
    // The conditions are asked again, as another server may have claimed the row since the read
    // above.
    Rows due = c.Exec(
        "SELECT id, application, tries FROM notify_queue WHERE due <= $1 AND claimed_until <= $1"
        " ORDER BY due, id LIMIT 1{skip_locked}",
        {Int(now)});
    if (due.empty()) return std::nullopt;
    Claim k;
    k.row = std::atoll(due[0][0].c_str());
    k.application = std::atoll(due[0][1].c_str());
    k.tries = std::atoll(due[0][2].c_str());
    std::string public_url;
    for (const Row& s :
         c.Exec("SELECT key, value FROM settings WHERE key IN ('notify_url', 'public_url')"))
      (s[0] == "notify_url" ? k.url : public_url) = s[1];
    Rows a = c.Exec("SELECT form, alias, received FROM applications WHERE id = $1",
                    {Int(k.application)});
    if (k.url.empty() || a.empty()) {
      // Nobody to tell any more, or nothing to tell of.
      c.Exec("DELETE FROM notify_queue WHERE id = $1", {Int(k.row)});
      return k;
    }
    // Claimed at 1000, the row is passed over by all servers until 1120. That must stay longer
    // than a POST may take, 30 seconds in Post.
    c.Exec("UPDATE notify_queue SET claimed_until = $1 WHERE id = $2",
           {Int(now + kClaimSeconds), Int(k.row)});
    const std::string base = public_url.empty() ? origin : public_url;
    k.body = NotifyJson(k.application, a[0][0], a[0][1], std::atoll(a[0][2].c_str()),
                        base + "/hq/applications/" + std::to_string(k.application));
    return k;
  });
  if (!claim) return false;
  if (claim->body.empty()) return true;
  std::string error;
  if (Post(claim->url, claim->body, error)) {
    // Deleted only after the 2xx: a server that dies in between leaves the row, and the receiver
    // may get the same id twice.
    db_.Transaction([&](Conn& c) {
      return c.Exec("DELETE FROM notify_queue WHERE id = $1", {Int(claim->row)});
    });
    Log("notify.sent", {F("id", claim->application), F("tries", claim->tries + 1)});
    return true;
  }
  if (stopping_) return false;  // left claimed; it comes due again after the claim
  const std::int64_t tries = claim->tries + 1;
  const std::int64_t wait = RetryIn(tries);
  // The clock is read again, since the POST itself took time. With the claim set to 0, `due` alone
  // decides when the row is next taken.
  db_.Transaction([&](Conn& c) {
    return c.Exec(
        "UPDATE notify_queue SET tries = $1, due = $2, claimed_until = 0, last_error = $3"
        " WHERE id = $4",
        {Int(tries), Int(now_() + wait), Text(error), Int(claim->row)});
  });
  // The URL is not logged: a web hook's often holds its secret.
  Log("notify.failed",
      {F("id", claim->application), F("tries", tries), F("error", error), F("retry_in", wait)});
  return false;
}

bool Notifier::Post(const std::string& url, const std::string& body, std::string& error) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return error = "libcurl could not start", false;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // libcurl keeps a pointer to the list, not a copy, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> keep(headers, curl_slist_free_all);
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is the receiver's mistake to mend, never a reason to post elsewhere.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl's timeouts from using signals, which would hit a process with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "tvx-hq");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // Makes the request a POST. The body is not copied and has to outlive curl_easy_perform; the
  // caller's claim holds it.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  // What the receiver answers is not read.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
  // Despite its name this turns the progress callback on; without it Stop would have to wait for
  // the transfer's timeout.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(
      h, CURLOPT_XFERINFOFUNCTION, +[](void* me, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // Any value but 0 makes libcurl abort the transfer.
        return static_cast<Notifier*>(me)->stopping_.load() ? 1 : 0;
      });
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return error = curl_easy_strerror(rc), false;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error still counts as a completed transfer for libcurl, so the status is tested apart.
  // A redirect, not followed, fails here as well.
  if (status < 200 || status > 299) return error = "HTTP " + std::to_string(status), false;
  return true;
}

}  // namespace hq
