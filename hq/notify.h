// The group told of each new application: a small JSON POSTed to the URL an admin set
// (`tvx-hq set notify_url=URL`), the web hooks chat rooms and mail gateways take. The intake
// only queues a row in its own transaction; a sender of each server claims the rows that
// are due, posts them and removes each once it is answered 2xx, else tries it again later,
// longer apart each time.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "hq/db.h"

namespace hq {

// True for an http:// or https:// URL with a host, and nothing a line could not carry.
bool WebUrl(const std::string& url);

// Sets notify_url or public_url (the address reviewers reach the review pages at, which the
// notification links to); an empty value unsets it. False for another key or a bad URL.
bool SetUrl(Db& db, const std::string& key, const std::string& value);
bool IsUrlSetting(const std::string& key);

// What is sent: the id, the form, the handle, when it came and its review page. Nothing
// else of the application leaves the store.
std::string NotifyJson(std::int64_t id, const std::string& form, const std::string& handle,
                       std::int64_t received, const std::string& url);

// Seconds until the next try after `tries` failures: kFirstRetry doubled each time, at
// most kMaxRetry.
constexpr std::int64_t kFirstRetry = 10, kMaxRetry = 3600;
std::int64_t RetryIn(std::int64_t tries);

class Notifier {
 public:
  // A claim is kept this long: a server gone in the middle leaves the row to another.
  static constexpr std::int64_t kClaimSeconds = 120;
  Notifier(Db& db, std::function<std::int64_t()> now);
  ~Notifier();
  // Where the review pages are when public_url is not set: the address served.
  void SetOrigin(const std::string& origin);
  void Start();
  // Ends a POST under way; its row is sent again later, by this server or another.
  void Stop();

 private:
  struct Claim;
  void Loop();
  // Claims one row that is due and sends it; false when none was due.
  bool Round();
  bool Post(const std::string& url, const std::string& body, std::string& error);

  Db& db_;
  std::function<std::int64_t()> now_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  std::string origin_;
  std::thread thread_;
};

}  // namespace hq
