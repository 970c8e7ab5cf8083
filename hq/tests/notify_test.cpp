// The group told of each new application: tvx-hq POSTing to a receiver the test runs on
// loopback, with the receiver there from the start, down first, or shared by two servers.
#include "hq/notify.h"

#include <netinet/in.h>

#include <condition_variable>
#include <mutex>

#include "hq/tests/hq_support.h"

namespace {

using namespace hqtest;

// A web hook's receiver: its port is bound at once (a POST to it is refused until Listen),
// and it answers every request 204, keeping what came.
class Receiver {
 public:
  // head runs through the blank line, case as sent; body is at most Content-Length bytes. If no
  // blank line came, head is all that was read and body is empty.
  struct Got {
    std::string head, body;
  };
  Receiver() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is still 0 from the braces above, so the kernel picks a free port; getsockname
    // reads it back for Url, which therefore works before Listen.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("bind");
    port_ = ntohs(a.sin_port);
  }
  ~Receiver() {
    // Must come before the join: a thread waiting on hold_ would otherwise never end.
    Release();
    // Makes an accept that is blocked fail, which is how the thread's loop ends; closing the
    // descriptor alone need not wake it.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    // Not joinable when the test never called Listen.
    if (thread_.joinable()) thread_.join();
  }
  // One thread takes one connection at a time, so while a request is held, later ones wait in the
  // backlog of 16.
  void Listen() {
    if (listen(fd_, 16) != 0) throw std::runtime_error("listen");
    thread_ = std::thread([this] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        Got got = Read(c);
        {
          std::unique_lock<std::mutex> lock(mutex_);
          // Kept before the wait below, so Await can see a request that is still held. The wait
          // gives up mutex_, letting Await and Release in.
          got_.push_back(std::move(got));
          came_.notify_all();
          came_.wait(lock, [this] { return !hold_; });
        }
        // Sent without its closing NUL, hence the sizeof less 1.
        const char kAnswer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        if (write(c, kAnswer, sizeof kAnswer - 1) < 0) {
        }
        close(c);
      }
    });
  }
  // Requests are read, and then not answered until Release.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    // One condition variable serves both the held thread and Await, so all are woken and each
    // checks its own condition.
    came_.notify_all();
  }
  // What came, once n requests have (or after a minute, what had).
  std::vector<Got> Await(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    came_.wait_for(lock, std::chrono::seconds(60), [&] { return got_.size() >= n; });
    // A copy made under the lock: the caller can walk it while the thread adds more.
    return got_;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Reads until the head is whole and as many body bytes as it announces have come, or until the
  // sender closes or the read fails.
  static Got Read(int c) {
    std::string in;
    char buf[4096];
    std::size_t end = std::string::npos, length = 0;
    for (;;) {
      // Looked for only until found, so length is set once, on the pass that completes the head.
      if (end == std::string::npos && (end = in.find("\r\n\r\n")) != std::string::npos) {
        end += 4;
        std::string head = in.substr(0, end);
        // Lower case only in this copy, for the lookup. The cast keeps a byte above 127 from
        // reaching tolower as a negative number.
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::size_t at = head.find("content-length:");
        // 15 is the length of "content-length:"; strtoul skips the space and stops at the line's
        // end. Without the header length stays 0 and the request ends at its blank line.
        if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      }
      // With a head of 200 bytes and a Content-Length of 87, done once 287 bytes are in.
      if (end != std::string::npos && in.size() >= end + length) break;
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    if (end == std::string::npos) return {in, ""};
    return {in.substr(0, end), in.substr(end, length)};
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards got_ and hold_, which the test's thread and the receiver's share.
  std::mutex mutex_;
  std::condition_variable came_;
  std::vector<Got> got_;
  bool hold_ = false;
};

// Gives the command's exit code: 0 for a setting taken, 2 for one refused in the cases below. What
// it prints is dropped.
int Set(const std::string& db, const std::string& what) {
  std::string out;
  return RunProgram({TVX_HQ_BINARY, "set", what, "--db=" + db}, "", out);
}

// Until the server's log holds the event, or a minute has gone.
bool AwaitEvent(const Server& s, const std::string& event) {
  // Real time, not the TestClock a server may run on: that one stands still unless advanced.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Events(s.log(), event) == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

const std::string kBob = "bφb-cod.tvx";

TEST_F(Hq, OnlyAWebUrlIsTakenToNotify) {
  const struct {
    const char* setting;
    int code;
  } cases[] = {
      {"notify_url=https://chat.example.org/hooks/abc?x=1", 0},
      {"notify_url=http://[::1]:8080/", 0},
      {"notify_url=", 0},
      {"notify_url=ftp://example.org/", 2},
      {"notify_url=javascript:alert(1)", 2},
      {"notify_url=file:///etc/passwd", 2},
      {"notify_url=http://", 2},
      {"notify_url=example.org/hook", 2},
      {"notify_url=http://example.org/a b", 2},
      {"public_url=https://hq.example.org/", 0},
      {"public_url=gopher://hq.example.org/", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Set(db_, c.setting), c.code) << c.setting;
}

TEST_F(Hq, EachNewApplicationIsPostedOnceWithItsIdFormHandleTimeAndPage) {
  Receiver hook;
  hook.Listen();
  ASSERT_EQ(Set(db_, "notify_url=" + hook.Url("/hooks/s3cr3t-token")), 0);
  ASSERT_EQ(Set(db_, "public_url=https://hq.example.org/"), 0);
  TestClock clock;
  Server s(db_, {}, &clock);
  const std::string bob = RealApplications().at(kBob);
  ASSERT_EQ(Send(s, kBob, bob, "10.9.0.1")->status, 201);
  // The same bytes again are nothing new to tell of (the store spends an id on finding so).
  ASSERT_EQ(Send(s, kBob, bob, "10.9.0.2")->status, 200);
  ASSERT_EQ(Send(s, "α_b-cod.tvx", RealApplications().at("α_b-cod.tvx"), "10.9.0.3")->status, 201);
  const std::vector<Receiver::Got> got = hook.Await(2);
  ASSERT_EQ(got.size(), 2u);
  // Compared as a set, so the order of the two POSTs does not matter; the same body twice would
  // leave one entry and fail.
  std::set<std::string> bodies;
  for (const Receiver::Got& g : got) {
    EXPECT_EQ(g.head.rfind("POST /hooks/s3cr3t-token HTTP/1.1\r\n", 0), 0u) << g.head;
    EXPECT_NE(g.head.find("Content-Type: application/json\r\n"), std::string::npos) << g.head;
    bodies.insert(g.body);
  }
  // The slash that ends public_url is not doubled in the page's address.
  EXPECT_EQ(bodies, (std::set<std::string>{
                        "{\"id\": 1, \"form\": \"coder\", \"handle\": \"bφb\", \"received\": "
                        "\"2026-01-01T00:00:00Z\", \"url\": \"https://hq.example.org/hq/"
                        "applications/1\"}",
                        "{\"id\": 3, \"form\": \"coder\", \"handle\": \"';DRφP TαBLε usεrs;--\", "
                        "\"received\": \"2026-01-01T00:00:00Z\", \"url\": "
                        "\"https://hq.example.org/hq/applications/3\"}"}));
  // The receiver has a request before the server can log its success, so the log is read only
  // after the event is there.
  ASSERT_TRUE(AwaitEvent(s, "notify.sent")) << s.log();
  // The hook's URL holds its secret: never in the log.
  EXPECT_EQ(s.log().find("s3cr3t"), std::string::npos) << s.log();
}

TEST_F(Hq, AReceiverThatWasDownGetsItOnceItIsUp) {
  Receiver hook;
  ASSERT_EQ(Set(db_, "notify_url=" + hook.Url("/hook")), 0);
  TestClock clock;
  Server s(db_, {}, &clock);
  ASSERT_EQ(Send(s, kBob, RealApplications().at(kBob), "10.9.1.1")->status, 201);
  // Waited for before Listen, or the first try might get through and nothing would be retried.
  ASSERT_TRUE(AwaitEvent(s, "notify.failed")) << s.log();
  hook.Listen();
  // Not due yet: tried again only once the clock has come to its retry.
  clock.Advance(hq::kFirstRetry - 1);
  // Sent a second before the first one's retry is due, and delivered at once: a waiting retry does
  // not hold up a new application.
  ASSERT_EQ(Send(s, "α_b-cod.tvx", RealApplications().at("α_b-cod.tvx"), "10.9.1.2")->status, 201);
  const std::vector<Receiver::Got> first = hook.Await(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].body.find("\"id\": 2,"), std::string::npos) << first[0].body;
  // Completes kFirstRetry, so the first application falls due.
  clock.Advance(1);
  const std::vector<Receiver::Got> both = hook.Await(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[1].body.find("\"id\": 1,"), std::string::npos) << both[1].body;
  // Where it listens is the page's address when public_url is not set.
  EXPECT_NE(both[1].body.find("\"url\": \"http://127.0.0.1:" + std::to_string(s.port()) +
                              "/hq/applications/1\""),
            std::string::npos)
      << both[1].body;
  // Just the refused try: none was made between it and the retry that worked.
  EXPECT_EQ(Events(s.log(), "notify.failed"), 1) << s.log();
}

TEST_F(Hq, AReceiverThatDoesNotAnswerHoldsNoIntake) {
  Receiver hook;
  // Before Listen, so that not even the first request can be answered.
  hook.Hold();
  hook.Listen();
  ASSERT_EQ(Set(db_, "notify_url=" + hook.Url("/hook")), 0);
  Server s(db_);
  ASSERT_EQ(Send(s, kBob, RealApplications().at(kBob), "10.9.3.1")->status, 201);
  // The sender is in the middle of its POST, waiting for an answer: intakes and the
  // review go on meanwhile.
  ASSERT_EQ(hook.Await(1).size(), 1u);
  ASSERT_EQ(Send(s, "α_b-cod.tvx", RealApplications().at("α_b-cod.tvx"), "10.9.3.2")->status, 201);
  Reviewer rv{s, "10.9.3.3"};
  ASSERT_EQ(rv.LogIn("reviewer", "right pass")->status, 303);
  EXPECT_NE(rv.Get("/hq/")->body.find("2 applications"), std::string::npos);
  hook.Release();
  const std::vector<Receiver::Got> both = hook.Await(2);
  ASSERT_EQ(both.size(), 2u);
  // The first, once answered, is not sent again: the second request is the other application's.
  EXPECT_NE(both[1].body.find("\"id\": 2,"), std::string::npos) << both[1].body;
}

// The wait doubles with each failure: for the nth it is kFirstRetry times 2 to the power n - 1,
// until the cap.
TEST(Notify, RetriesGrowApartUpToTheirCap) {
  EXPECT_EQ(hq::RetryIn(1), hq::kFirstRetry);
  EXPECT_EQ(hq::RetryIn(2), 2 * hq::kFirstRetry);
  EXPECT_EQ(hq::RetryIn(3), 4 * hq::kFirstRetry);
  // Doubled without a cap this would be 2 to the 99th times the first wait, more than 64 bits
  // hold.
  EXPECT_EQ(hq::RetryIn(100), hq::kMaxRetry);
}

TEST(HqPostgres, TwoServersTellOfEachApplicationOnce) {
  Postgres pg;
  if (!pg.skip().empty()) GTEST_SKIP() << pg.skip();
  Receiver hook;
  hook.Listen();
  ASSERT_EQ(Set(pg.Uri(), "notify_url=" + hook.Url("/hook")), 0);
  Server a(pg.Uri()), b(pg.Uri());
  constexpr int kApplications = 30;
  // Even numbers go to a and odd ones to b, 15 each. The changed fourth line makes each a new
  // application, and each has its own sender address.
  for (int i = 0; i < kApplications; ++i)
    ASSERT_EQ(
        Send(i % 2 ? b : a, kBob, WithLine(RealApplications().at(kBob), 4, "n" + std::to_string(i)),
             "10.9.2." + std::to_string(i))
            ->status,
        201);
  std::vector<Receiver::Got> got = hook.Await(kApplications);
  // The multiset counts deliveries and the set below counts different ids. Both must be 30: an id
  // sent twice among 30 requests would leave only 29 different ones.
  std::multiset<std::string> ids;
  for (const Receiver::Got& g : got) ids.insert(Between(g.body, "\"id\": ", ","));
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kApplications));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(),
            static_cast<std::size_t>(kApplications));
}

}  // namespace
