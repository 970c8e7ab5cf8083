// tvx-hq's HTTP layer against clients that a library would never be: slow, idle, pipelining,
// framing a body two ways, too many from one address; the page's files served from a folder;
// one server a port; a streamed answer that waits for its reader.
#include "hq/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/resource.h>
#include <zlib.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "hq/tests/hq_support.h"

namespace {

using namespace hqtest;
using Clock = std::chrono::steady_clock;

// A bare TCP connection, for the bytes an HTTP library would not send.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
    }
  }
  ~Raw() {
    if (fd_ >= 0) close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(const std::string& bytes) {
    std::size_t at = 0;
    while (fd_ >= 0 && at < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
  }

  // What comes until enough(what came so far), the end of the connection, or the limit;
  // ended() tells whether the server closed it.
  std::string Read(const std::function<bool(const std::string&)>& enough,
                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    while (fd_ >= 0 && !ended_ && !(enough && enough(got_))) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0)
        ended_ = true;
      else
        got_.append(buf, static_cast<std::size_t>(n));
    }
    return got_;
  }
  std::string ReadToEnd() { return Read(nullptr); }
  // One whole answer with a Content-Length, taken off what came.
  std::string ReadAnswer() {
    auto whole = [](const std::string& s) {
      const std::size_t end = s.find("\r\n\r\n");
      if (end == std::string::npos) return std::string::npos;
      const std::size_t cl = s.find("Content-Length: ");
      const std::size_t length = cl < end ? std::stoul(s.substr(cl + 16)) : 0;
      return end + 4 + length <= s.size() ? end + 4 + length : std::string::npos;
    };
    Read([&](const std::string& s) { return whole(s) != std::string::npos; });
    const std::size_t n = whole(got_);
    if (n == std::string::npos) return {};
    std::string answer = got_.substr(0, n);
    got_.erase(0, n);
    return answer;
  }
  bool ended() const { return ended_; }
  // Something came, or the end, without waiting.
  bool Readable() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  // Closed by the server already, without waiting.
  bool ClosedNow() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    char c;
    return recv(fd_, &c, 1, MSG_PEEK) <= 0;
  }

 private:
  int fd_ = -1;
  std::string got_;
  bool ended_ = false;
};

const std::string kGetStyle = "GET /hq/hq.css HTTP/1.1\r\nHost: hq\r\n\r\n";

std::string Gunzip(const std::string& in) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    char buf[65536];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "(not gzip)";
}

std::string Gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What the page's build writes after ?v=: the first ten hex digits of the bytes' SHA-256.
std::string Version(const std::string& bytes) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof h + 1];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return std::string(hex, 10);
}

// Connections that send a request's start, then a byte of a header every second, opened
// again whenever the server closes one; until they are stopped.
class Tricklers {
 public:
  Tricklers(int port, int n) : port_(port) {
    for (int i = 0; i < n; ++i) Open(conns_.emplace_back());
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mu_);
      while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; }))
        for (auto& c : conns_)
          if (c->ClosedNow() || !c->Send("a")) Open(c);
    });
  }
  ~Tricklers() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
  int opened() const { return opened_; }

 private:
  void Open(std::unique_ptr<Raw>& c) {
    c = std::make_unique<Raw>(port_);
    c->Send("GET /hq/login HTTP/1.1\r\nHost: hq\r\nX-Slow: ");
    ++opened_;
  }
  int port_;
  std::vector<std::unique_ptr<Raw>> conns_;
  std::atomic<int> opened_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

TEST_F(Hq, AProbeIsAnsweredBesideTricklingAndIdleClients) {
  // More sockets than the 1024 a login shell often starts with.
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GE(files.rlim_cur, rlim_t{1200});
  Server s(db_);
  // Kept-alive connections, each after one answer, left idle.
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 1000; ++i) {
    auto c = std::make_unique<Raw>(s.port());
    ASSERT_TRUE(c->ok() && c->Send(kGetStyle)) << i;
    ASSERT_NE(c->ReadAnswer().find("200 OK"), std::string::npos) << i;
    idle.push_back(std::move(c));
  }
  Tricklers slow(s.port(), 64);
  httplib::Result probe = s.Client().Get("/hq/login");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
  // The idle ones are still open (far below the cap) and still serve.
  int closed = 0;
  for (auto& c : idle) closed += c->ClosedNow();
  EXPECT_EQ(closed, 0);
  ASSERT_TRUE(idle.front()->Send(kGetStyle));
  EXPECT_NE(idle.front()->ReadAnswer().find("200 OK"), std::string::npos);
}

TEST_F(Hq, PipelinedRequestsAreAnsweredInOrder) {
  Server s(db_);
  Raw c(s.port());
  ASSERT_TRUE(
      c.Send("GET /hq/hq.css HTTP/1.1\r\nHost: hq\r\n\r\n"
             "GET /hq-config.json HTTP/1.1\r\nHost: hq\r\n\r\n"
             "GET /hq/login HTTP/1.1\r\nHost: hq\r\nConnection: close\r\n\r\n"));
  const std::string all = c.ReadToEnd();
  ASSERT_TRUE(c.ended());
  std::size_t answers = 0;
  for (std::size_t at = all.find("HTTP/1.1 200 OK"); at != std::string::npos;
       at = all.find("HTTP/1.1 200 OK", at + 1))
    ++answers;
  EXPECT_EQ(answers, 3u) << all;
  const std::size_t style = all.find("font-family"), config = all.find("{\"intake\""),
                    login = all.find("<form");
  ASSERT_NE(login, std::string::npos) << all;
  EXPECT_LT(style, config);
  EXPECT_LT(config, login);
}

TEST_F(Hq, RefusalsComeAtOnceAndCloseTheConnection) {
  Server s(db_);
  const std::string intake = "POST /api/applications?name=bob-cod.tvx HTTP/1.1\r\nHost: hq\r\n";
  const struct {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      // Nothing of the body is sent: the answer must come from the length alone.
      {"a Content-Length over the limit", intake + "Content-Length: 5000\r\n\r\n", "413"},
      {"a chunked body over the limit",
       intake + "Transfer-Encoding: chunked\r\n\r\n1400\r\n" + std::string(5120, 'z') + "\r\n",
       "413"},
      {"two Content-Lengths", intake + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
       "400"},
      {"Content-Length, then chunked",
       intake + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
      {"chunked, then Content-Length",
       intake + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", "400"},
      {"a transfer coding not ending in chunked", intake + "Transfer-Encoding: gzip\r\n\r\nhello",
       "400"},
      {"headers over 8 KiB",
       "GET /hq/login HTTP/1.1\r\nHost: hq\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
       "431"},
      {"not a request line", "HELLO\r\n\r\n", "400"},
      {"a target that is no path", "GET hq HTTP/1.1\r\nHost: hq\r\n\r\n", "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Raw r(s.port());
    ASSERT_TRUE(r.Send(c.request));
    const std::string answer = r.ReadToEnd();
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::string(c.status)) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_TRUE(r.ended());
  }
  Raw r(s.port());
  ASSERT_TRUE(r.Send(intake + "Content-Length: 5000\r\n\r\n"));
  const std::string answer = r.ReadToEnd();
  EXPECT_NE(answer.find("{\"error\": \"the request is larger than 4096 bytes\"}"),
            std::string::npos)
      << answer;
  // A request that is only slow, within its time, is answered.
  Raw slow(s.port());
  for (char ch : kGetStyle) ASSERT_TRUE(slow.Send(std::string(1, ch)));
  EXPECT_NE(slow.ReadAnswer().find("200 OK"), std::string::npos);
}

TEST_F(Hq, ConnectionsFromOneAddressAreCapped) {
  // 127.0.0.1 is no proxy here, so its connections count as one address's.
  Server s(db_, {"--trust-proxy=192.0.2.1", "--max-per-address=4"});
  std::vector<std::unique_ptr<Raw>> four;
  for (int i = 0; i < 4; ++i) {
    four.push_back(std::make_unique<Raw>(s.port()));
    ASSERT_TRUE(four.back()->Send(kGetStyle));
    ASSERT_NE(four.back()->ReadAnswer().find("200 OK"), std::string::npos) << i;
  }
  {
    Raw fifth(s.port());
    fifth.Send(kGetStyle);
    const std::string answer = fifth.ReadToEnd();
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 429", 0) == 0) << answer;
    EXPECT_TRUE(fifth.ended());
  }
  // One closed, there is room again once the server has seen it go.
  four.pop_back();
  // Asked again until then, however long a loaded machine takes, within the test's time.
  bool served = false;
  for (const auto until = Clock::now() + std::chrono::seconds(120);
       !served && Clock::now() < until;) {
    Raw again(s.port());
    again.Send(kGetStyle);
    served = again.ReadAnswer().find("200 OK") != std::string::npos;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);

  // The trusted proxy brings everyone's connections: it is not capped.
  Server proxied(db_, {"--max-per-address=1"});
  Raw a(proxied.port()), b(proxied.port());
  for (Raw* c : {&a, &b}) {
    ASSERT_TRUE(c->Send(kGetStyle));
    EXPECT_NE(c->ReadAnswer().find("200 OK"), std::string::npos);
  }
}

TEST_F(Hq, WhenConnectionsRunShortTheLongestIdleGoesFirst) {
  Server s(db_, {"--max-connections=3"});
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Raw>(s.port()));
    ASSERT_TRUE(idle.back()->Send(kGetStyle));
    ASSERT_NE(idle.back()->ReadAnswer().find("200 OK"), std::string::npos) << i;
  }
  // A fourth is served in the place of the first; the two others stay.
  Raw fourth(s.port());
  ASSERT_TRUE(fourth.Send(kGetStyle));
  EXPECT_NE(fourth.ReadAnswer().find("200 OK"), std::string::npos);
  idle[0]->ReadToEnd();
  EXPECT_TRUE(idle[0]->ended());
  for (int i : {1, 2}) {
    ASSERT_TRUE(idle[i]->Send(kGetStyle));
    EXPECT_NE(idle[i]->ReadAnswer().find("200 OK"), std::string::npos) << i;
  }
  // None idle (the two have sent nothing yet, and are taken in first): turned away.
  Server full(db_, {"--max-connections=2"});
  Raw a(full.port()), b(full.port());
  Raw third(full.port());
  third.Send(kGetStyle);
  const std::string answer = third.ReadToEnd();
  EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 503", 0) == 0) << answer;
  EXPECT_TRUE(third.ended());
}

TEST(HqHttp, AnAddressGroupIsTheIPv4AddressOrTheIPv6Slash64) {
  const struct {
    const char* addr;
    const char* group;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases) EXPECT_EQ(hq::http::AddressGroup(c.addr), c.group) << c.addr;
}

TEST_F(Hq, ASecondServerOnThePortIsRefused) {
  Server s(db_);
  const std::string where = "127.0.0.1:" + std::to_string(s.port());
  std::string out;
  EXPECT_EQ(RunProgram({"/bin/sh", "-c",
                        std::string(TVX_HQ_BINARY) + " serve --site= --listen=" + where +
                            " --db=" + db_ + " 2>&1"},
                       "", out),
            1);
  EXPECT_EQ(out, "tvx-hq: cannot listen on " + where + ": address already in use\n");
  EXPECT_EQ(s.Client().Get("/hq/login")->status, 200);
}

TEST_F(Hq, SigtermStopsTheServerCleanly) {
  Server s(db_);
  Raw idle(s.port()), half(s.port());
  ASSERT_TRUE(idle.Send(kGetStyle));
  ASSERT_NE(idle.ReadAnswer().find("200 OK"), std::string::npos);
  ASSERT_TRUE(half.Send("GET /hq/login HTTP/1.1\r\nHost"));
  EXPECT_EQ(s.Stop(), 0);
  idle.ReadToEnd();
  EXPECT_TRUE(idle.ended());
}

class Site : public Hq {
 protected:
  void SetUp() override {
    Hq::SetUp();
    site_ = dir_ / "site";
    fs::create_directories(site_ / "sub");
    std::ofstream(dir_ / "secret.txt") << "outside";
    std::ofstream(site_ / "index.html") << "<!DOCTYPE html><title>page</title>" << Filler();
    std::ofstream(site_ / "page.3f9a1c2e.js") << "let a = 1;" << Filler();
    std::ofstream(site_ / "page.3f9a1c2.js") << "let b = 2;";
    std::ofstream(site_ / "tvx-app.wasm") << std::string("\0asm", 4) << Filler();
    std::ofstream(site_ / "a.css") << "body{}" << Filler();
    std::ofstream(site_ / "a.css.gz") << Gzip("made beside it");
    std::ofstream(site_ / "hq-config.json") << "{\"intake\": null}";
    std::ofstream(site_ / ".hidden") << "hidden";
    std::ofstream(site_ / "sub" / "index.html") << "sub";
    fs::create_symlink(dir_ / "secret.txt", site_ / "out.txt");
    fs::create_symlink(dir_, site_ / "up");
    fs::create_symlink(site_ / "index.html", site_ / "in.html");
  }
  static std::string Filler() {
    std::string s;
    for (int i = 0; i < 200; ++i) s += " the same words again and again";
    return s;
  }
  httplib::Result Get(const Server& s, const std::string& path, httplib::Headers h = {}) {
    httplib::Client c = s.Client();
    c.set_decompress(false);
    if (!h.count("Accept-Encoding")) h.emplace("Accept-Encoding", "identity");
    return c.Get(path.c_str(), h);
  }
  fs::path site_;
};

TEST_F(Site, FilesAreServedWithTheirTypeCachingAndCompression) {
  Server s(db_, {"--site=" + site_.string()});
  const std::string immutable = "max-age=31536000, immutable";
  const struct {
    const char* path;
    const char* accept;
    const char* type;
    const char* cache;
    bool gzip;
    const char* file;  // its bytes, in the folder
  } cases[] = {
      {"/", "gzip, deflate", "text/html; charset=utf-8", "no-cache", true, "index.html"},
      {"/in.html", "identity", "text/html; charset=utf-8", "no-cache", false, "index.html"},
      {"/sub/", "identity", "text/html; charset=utf-8", "no-cache", false, "sub/index.html"},
      {"/page.3f9a1c2e.js", "gzip", "text/javascript", immutable.c_str(), true, "page.3f9a1c2e.js"},
      {"/page.3f9a1c2.js", "gzip", "text/javascript", "no-cache", false, "page.3f9a1c2.js"},
      {"/tvx-app.wasm", "br, gzip;q=0.5", "application/wasm", "no-cache", true, "tvx-app.wasm"},
      {"/tvx-app.wasm", "gzip;q=0", "application/wasm", "no-cache", false, "tvx-app.wasm"},
      {"/tvx-app.wasm", "identity", "application/wasm", "no-cache", false, "tvx-app.wasm"},
      // Asked for by its bytes' hash, as the page asks; a hash of other bytes is not kept.
      {"/tvx-app.wasm?v=HASH", "gzip", "application/wasm", immutable.c_str(), true, "tvx-app.wasm"},
      {"/tvx-app.wasm?v=0123456789", "gzip", "application/wasm", "no-cache", true, "tvx-app.wasm"},
      {"/page.3f9a1c2.js?v=HASH", "identity", "text/javascript", immutable.c_str(), false,
       "page.3f9a1c2.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.accept);
    std::string path = c.path;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, "HASH") == 0)
      path = path.substr(0, path.size() - 4) + Version(Slurp(site_ / c.file));
    httplib::Result r = Get(s, path, {{"Accept-Encoding", c.accept}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(r->get_header_value("Cache-Control"), c.cache);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), c.gzip ? "gzip" : "");
    const std::string bytes = Slurp(site_ / c.file);
    EXPECT_EQ(c.gzip ? Gunzip(r->body) : r->body, bytes);
    EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("'wasm-unsafe-eval'"),
              std::string::npos);
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  // A .gz beside the file is sent as it is.
  httplib::Result sibling = Get(s, "/a.css", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(Gunzip(sibling->body), "made beside it");
  // The site's own config names no intake; the server's does.
  httplib::Result config = Get(s, "/hq-config.json");
  EXPECT_EQ(config->body, "{\"intake\": \"/api/applications\"}");
  EXPECT_EQ(config->get_header_value("Cache-Control"), "no-cache");
  // HEAD: the headers of GET, no body.
  httplib::Client c = s.Client();
  httplib::Result head = c.Head("/tvx-app.wasm", {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"),
            std::to_string(fs::file_size(site_ / "tvx-app.wasm")));
  EXPECT_TRUE(head->body.empty());
}

TEST_F(Site, RevalidationAndAChangedFile) {
  Server s(db_, {"--site=" + site_.string()});
  for (const char* accept : {"identity", "gzip"}) {
    SCOPED_TRACE(accept);
    httplib::Result first = Get(s, "/tvx-app.wasm", {{"Accept-Encoding", accept}});
    const std::string tag = first->get_header_value("ETag");
    const std::string modified = first->get_header_value("Last-Modified");
    ASSERT_FALSE(tag.empty());
    ASSERT_FALSE(modified.empty());
    httplib::Result by_tag =
        Get(s, "/tvx-app.wasm", {{"Accept-Encoding", accept}, {"If-None-Match", "\"x\", " + tag}});
    EXPECT_EQ(by_tag->status, 304);
    EXPECT_TRUE(by_tag->body.empty());
    EXPECT_EQ(by_tag->get_header_value("ETag"), tag);
    EXPECT_EQ(
        Get(s, "/tvx-app.wasm", {{"Accept-Encoding", accept}, {"If-Modified-Since", modified}})
            ->status,
        304);
    EXPECT_EQ(Get(s, "/tvx-app.wasm", {{"Accept-Encoding", accept}, {"If-None-Match", "\"other\""}})
                  ->status,
              200);
  }
  // The two encodings are two tags.
  EXPECT_NE(Get(s, "/tvx-app.wasm")->get_header_value("ETag"),
            Get(s, "/tvx-app.wasm", {{"Accept-Encoding", "gzip"}})->get_header_value("ETag"));
  // A changed file is sent anew, compressed anew.
  const std::string old_tag = Get(s, "/", {{"Accept-Encoding", "gzip"}})->get_header_value("ETag");
  std::ofstream(site_ / "index.html") << "<!DOCTYPE html><title>new</title>" << Filler();
  fs::last_write_time(site_ / "index.html",
                      fs::last_write_time(site_ / "index.html") + std::chrono::seconds(5));
  httplib::Result changed = Get(s, "/", {{"Accept-Encoding", "gzip"}, {"If-None-Match", old_tag}});
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(Gunzip(changed->body), Slurp(site_ / "index.html"));
}

TEST_F(Site, NothingOutsideTheFolderAndOnlyGetOrHead) {
  Server s(db_, {"--site=" + site_.string()});
  for (const char* path :
       {"/out.txt", "/up/secret.txt", "/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
        "/sub/..%2f..%2fsecret.txt", "/.hidden", "/sub", "/missing.js"}) {
    SCOPED_TRACE(path);
    Raw r(s.port());
    ASSERT_TRUE(r.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: hq\r\n\r\n"));
    const std::string answer = r.ReadAnswer();
    EXPECT_TRUE(answer.rfind("HTTP/1.1 404", 0) == 0 || answer.rfind("HTTP/1.1 400", 0) == 0)
        << answer;
    EXPECT_EQ(answer.find("outside"), std::string::npos);
  }
  httplib::Result post = s.Client().Post("/index.html", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
}

// The transport in this process with limits of the test's own, answering "ok" to all.
class Transport {
 public:
  explicit Transport(hq::http::Limits limits) {
    hq::http::Config config;
    config.port = 0;
    config.threads = 2;
    config.limits = limits;
    config.body_limit = [](const std::string&, const std::string&) { return 4096; };
    server_ = std::make_unique<hq::http::Server>(config);
    std::string error;
    if (!server_->Listen(error)) throw std::runtime_error(error);
    thread_ = std::thread([this] {
      server_->Run(
          [](hq::http::Request&, hq::http::Response& r) { r.set_content("ok", "text/plain"); });
    });
  }
  ~Transport() {
    server_->Stop();
    thread_.join();
  }
  int port() const { return server_->port(); }

 private:
  std::unique_ptr<hq::http::Server> server_;
  std::thread thread_;
};

TEST(HqHttp, TheHeadersAndTheBodyEachHaveOneDeadline) {
  hq::http::Limits limits;
  limits.header_time = limits.body_time = std::chrono::milliseconds(300);
  Transport t(limits);
  // Longer than anything a stalled machine could send in 300 ms, a byte at a time: the
  // request never comes whole before the server has answered.
  const std::string head = "POST /x HTTP/1.1\r\nHost: hq\r\nContent-Length: 4000\r\n\r\n";
  const struct {
    const char* what;
    std::string at_once, trickled;
  } cases[] = {
      {"headers", "", "POST /x HTTP/1.1\r\nHost: hq\r\nX-Pad: " + std::string(4000, 'a')},
      {"a body", head, std::string(4000, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Raw r(t.port());
    ASSERT_TRUE(r.Send(c.at_once));
    // A byte every 50 ms, each well within 300 ms of the last: only a deadline for the
    // whole ends it, and the request is never answered "ok".
    for (char ch : c.trickled) {
      if (r.Readable() || !r.Send(std::string(1, ch))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string answer = r.ReadToEnd();
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408") << answer;
    EXPECT_TRUE(r.ended());
  }
}

// Bytes as fast as the server reads them: its deadline passes while the end of a read is on
// its way, with no read pending to stop, and must hold all the same.
TEST(HqHttp, ADeadlineHoldsWhileBytesKeepComing) {
  hq::http::Limits limits;
  limits.body_time = std::chrono::milliseconds(100);
  Transport t(limits);
  constexpr int kCallers = 16;
  std::vector<std::string> answers(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      Raw r(t.port());
      if (!r.Send("POST /x HTTP/1.1\r\nHost: hq\r\nContent-Length: 4000\r\n\r\n")) return;
      for (int sent = 0; sent < 4000 && !r.Readable(); ++sent) {
        if (!r.Send("b")) break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      answers[i] = r.ReadToEnd();
    });
  for (std::thread& c : callers) c.join();
  for (const std::string& answer : answers)
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408") << answer;
}

// A stop while connections end by themselves: whichever lets a connection go last, the
// server stops.
TEST(HqHttp, AStopWhileConnectionsEndStops) {
  for (int round = 0; round < 200; ++round) {
    hq::http::Limits limits;
    limits.stop_time = std::chrono::milliseconds(50);
    Transport t(limits);
    std::vector<std::unique_ptr<Raw>> callers;
    for (int i = 0; i < 8; ++i) {
      callers.push_back(std::make_unique<Raw>(t.port()));
      callers.back()->Send("GET /x HTTP/1.1\r\nHost: hq\r\nConnection: close\r\n\r\n");
    }
    for (auto& c : callers) c->ReadToEnd();
    callers.clear();
    // ~Transport stops it and waits for Run to return.
  }
}

TEST(HqHttp, ABodyTooLargeIsRefusedByItsLengthBeforeItComes) {
  // An hour for the body: an answer that waited for it would not come within the test's.
  hq::http::Limits limits;
  limits.body_time = std::chrono::hours(1);
  Transport t(limits);
  Raw r(t.port());
  ASSERT_TRUE(r.Send("POST /x HTTP/1.1\r\nHost: hq\r\nContent-Length: 5000\r\n\r\n"));
  const std::string answer = r.ReadToEnd();
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
  EXPECT_TRUE(r.ended());
}

// The transport in this process, so that the test sees what the provider wrote.
TEST(HqHttp, AStreamedAnswerWaitsForItsReader) {
  hq::http::Config config;
  config.port = 0;
  config.threads = 2;
  hq::http::Server server(config);
  std::string error;
  ASSERT_TRUE(server.Listen(error)) << error;
  std::atomic<std::size_t> produced{0};
  std::mutex mu;
  std::condition_variable cv;
  bool refused = false;  // a write came back false: the reader had gone
  std::thread serving([&] {
    server.Run([&](hq::http::Request&, hq::http::Response& r) {
      r.set_chunked_content_provider("text/plain", [&](std::size_t, hq::http::DataSink& sink) {
        const std::string piece(64 * 1024, 'x');
        if (produced >= (std::size_t{1} << 30)) {
          sink.done();
          return true;
        }
        if (!sink.write(piece.data(), piece.size())) {
          std::lock_guard<std::mutex> lock(mu);
          refused = true;
          cv.notify_all();
          return false;
        }
        produced += piece.size();
        return true;
      });
    });
  });
  {
    Raw reader(server.port());
    const int small = 64 * 1024;
    setsockopt(reader.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(reader.Send("GET /export HTTP/1.1\r\nHost: hq\r\n\r\n"));
    // However slowly the reader goes, the provider is never far ahead: the sink holds it.
    std::size_t read = 0, most_ahead = 0;
    while (read < (std::size_t{32} << 20)) {
      char buf[16384];
      const ssize_t n = recv(reader.fd(), buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      read += static_cast<std::size_t>(n);
      most_ahead = std::max(most_ahead, produced > read ? produced - read : 0);
    }
    EXPECT_LT(most_ahead, std::size_t{16} << 20);
  }
  // The reader gone, the provider's next write says so.
  std::unique_lock<std::mutex> lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return refused; }));
  lock.unlock();
  server.Stop();
  serving.join();
}

}  // namespace
