#include "hq/http.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "hq/log.h"

namespace hq::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace urls = boost::urls;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Request and response

namespace {

bool Iequals(const std::string& a, const std::string& b) { return beast::iequals(a, b); }

// A value that would end the header line is never sent.
bool FieldSafe(const std::string& s) { return s.find_first_of("\r\n", 0) == std::string::npos; }

}  // namespace

bool Request::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (Iequals(k, name)) return true;
  return false;
}

std::string Request::get_header_value(const std::string& name, std::size_t id) const {
  for (const auto& [k, v] : headers)
    if (Iequals(k, name) && id-- == 0) return v;
  return {};
}

bool Request::has_param(const std::string& name) const {
  for (const auto& [k, v] : params)
    if (k == name) return true;
  return false;
}

std::string Request::get_param_value(const std::string& name, std::size_t id) const {
  for (const auto& [k, v] : params)
    if (k == name && id-- == 0) return v;
  return {};
}

bool Response::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (Iequals(k, name)) return true;
  return false;
}

std::string Response::get_header_value(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (Iequals(k, name)) return v;
  return {};
}

void Response::set_header(const std::string& name, const std::string& value) {
  if (FieldSafe(name) && FieldSafe(value)) headers.emplace_back(name, value);
}

namespace {

void Replace(Headers& headers, const std::string& name, const std::string& value) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& h) { return Iequals(h.first, name); }),
                headers.end());
  if (FieldSafe(value)) headers.emplace_back(name, value);
}

}  // namespace

void Response::set_content(std::string content, const std::string& content_type) {
  body = std::move(content);
  Replace(headers, "Content-Type", content_type);
}

void Response::set_redirect(const std::string& url, int redirect_status) {
  status = redirect_status >= 300 && redirect_status < 400 ? redirect_status : 302;
  Replace(headers, "Location", url);
}

void Response::set_chunked_content_provider(const std::string& content_type, ContentProvider p) {
  provider = std::move(p);
  Replace(headers, "Content-Type", content_type);
}

void Router::Get(const std::string& pattern, Handler h) {
  routes_.push_back({"GET", std::regex(pattern), std::move(h)});
}

void Router::Post(const std::string& pattern, Handler h) {
  routes_.push_back({"POST", std::regex(pattern), std::move(h)});
}

bool Router::Route(Request& q, Response& r, bool* other_method) const {
  const std::string method = q.method == "HEAD" ? "GET" : q.method;
  for (const Route_& route : routes_) {
    std::smatch m;
    if (!std::regex_match(q.path, m, route.pattern)) continue;
    if (route.method != method) {
      if (other_method) *other_method = true;
      continue;
    }
    q.matches.clear();
    for (const auto& group : m) q.matches.push_back({group.str()});
    route.handler(q, r);
    return true;
  }
  return false;
}

std::string AddressGroup(const std::string& addr) {
  const std::string bare = addr.substr(0, addr.find('%'));
  unsigned char b[16];
  if (inet_pton(AF_INET6, bare.c_str(), b) != 1) return addr;
  char text[INET6_ADDRSTRLEN];
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kMapped, sizeof kMapped) == 0) {
    inet_ntop(AF_INET, b + 12, text, sizeof text);
    return text;
  }
  std::memset(b + 8, 0, 8);
  inet_ntop(AF_INET6, b, text, sizeof text);
  return std::string(text) + "/64";
}

// The workers

namespace {

class Pool {
 public:
  explicit Pool(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~Pool() { Stop(); }
  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
    cv_.notify_one();
  }
  // Jobs not begun are dropped; the running ones finish.
  void Stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      dropped.swap(jobs_);
      cv_.notify_all();
    }
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

class Conn;

// An answer streamed from a worker: the chunks it wrote that have not gone out yet.
struct Stream {
  std::mutex mu;
  std::condition_variable room;
  std::deque<std::string> chunks;
  std::size_t pending = 0;
  std::size_t offset = 0;
  bool writing = false;  // the connection is sending; it takes the next chunk itself
  bool ended = false;    // no more chunks come
  bool cut = false;      // ended without the provider's done(): the client must see it
  bool closed = false;   // the client has gone
};

// A streamed answer keeps at most this much waiting for the client; the provider waits.
constexpr std::size_t kStreamHigh = 256 * 1024;
constexpr std::size_t kWritePiece = 64 * 1024;
// Connections are spread over event loops of a thread each: one loop that many threads
// share spends its time waking them. Half the processors, leaving the rest to the workers
// and the store.
int LoopCount() {
  const unsigned cpus = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cpus / 2, 2u, 8u));
}
constexpr std::size_t kReadPiece = 4096;
// After a refusal, what the client still sends is read and dropped for this long, so that
// the refusal reaches it rather than a reset.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 64 * 1024;

}  // namespace

struct Server::State {
  Config cfg;
  int max_connections = 0;
  Dispatch handler;

  std::mutex mu;  // guards what follows, up to the event loop
  int total = 0;
  std::map<std::string, int> per_group;
  // Kept-alive connections between requests, by the time their last answer was made,
  // oldest first.
  struct Idle {
    std::chrono::steady_clock::time_point since;
    std::weak_ptr<Conn> conn;
  };
  std::list<Idle> idle;
  std::map<Conn*, std::weak_ptr<Conn>> all;
  std::set<std::shared_ptr<Stream>> streams;

  std::atomic<bool> stopping{false};
  std::atomic<bool> halted{false};
  std::unique_ptr<Pool> pool;

  // Declared after what a connection's destructor touches, so that connections still held
  // by the loops' handlers go first. `ioc` listens and stops; the connections are in
  // `loops`, each run by a thread of its own. The loops outlive `ioc`: an accept still
  // pending there holds a socket of one of them.
  std::vector<std::unique_ptr<net::io_context>> loops;
  net::io_context ioc{1};
  std::size_t next_loop = 0;
  net::strand<net::io_context::executor_type> main = net::make_strand(ioc);
  tcp::acceptor acceptor{main};
  net::signal_set signals{main};
  net::steady_timer retry{main};
  net::steady_timer grace{main};
  int port = 0;

  void Finish() {
    if (halted) return;
    ioc.stop();
    for (auto& loop : loops) loop->stop();
  }
};

namespace {

using State = Server::State;

// One client connection: its requests read one after the other, each answered before the
// next is read (so pipelined requests are answered in order), then kept alive or closed.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(State& s, tcp::socket socket, std::string addr, std::string group)
      : s_(s),
        stream_(std::move(socket)),
        addr_(std::move(addr)),
        group_(std::move(group)),
        accepted_(Clock::now()) {}

  ~Conn() {
    std::lock_guard<std::mutex> lock(s_.mu);
    --s_.total;
    if (--s_.per_group[group_] <= 0) s_.per_group.erase(group_);
    s_.all.erase(this);
    if (idle_) s_.idle.erase(idle_at_);
    if (s_.stopping && s_.total == 0 && !s_.halted) net::post(s_.main, [&s = s_] { s.Finish(); });
  }

  net::any_io_executor executor() { return stream_.get_executor(); }

  void Start() { ReadRequest(accepted_ + s_.cfg.limits.header_time); }

  // From any thread: the connection is closed if it is still waiting for a request (idle,
  // or its headers not yet whole); one being answered finishes first.
  void Drop() {
    net::post(executor(), [self = shared_from_this()] {
      if (self->waiting_ == kNone) return;
      // The flag for a read whose end is already on its way, the cancel for one pending.
      self->cut_ = true;
      beast::error_code ec;
      self->stream_.socket().cancel(ec);
    });
  }
  enum Waiting { kNone, kIdle, kHeaders };
  std::atomic<int> waiting_{kNone};  // set on the strand
  // Guarded by s_.mu: waiting between requests (then in s_.idle at idle_at_), and to be
  // dropped rather than read from.
  bool idle_ = false;
  std::list<Server::State::Idle>::iterator idle_at_;
  Clock::time_point answered_{};  // when the last answer was made
  bool dropped_ = false;

 private:
  // Between requests: no worker, no deadline but the idle one.
  void Next() {
    if (s_.stopping) return Close();
    if (buffer_.size() > 0) return ReadRequest(Clock::now() + s_.cfg.limits.header_time);
    {
      std::lock_guard<std::mutex> lock(s_.mu);
      if (dropped_) return Close();
      idle_ = true;
      // In order of the answers made, not of the writes' ends, which the event loop's
      // threads may see in another order: the longest idle is the one answered first.
      auto at = s_.idle.end();
      while (at != s_.idle.begin() && std::prev(at)->since > answered_) --at;
      idle_at_ = s_.idle.insert(at, {answered_, weak_from_this()});
    }
    waiting_ = kIdle;
    stream_.expires_after(s_.cfg.limits.idle_time);
    stream_.async_read_some(buffer_.prepare(kReadPiece),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->OnIdleBytes(ec, n);
                            });
  }

  void OnIdleBytes(beast::error_code ec, std::size_t n) {
    waiting_ = kNone;
    bool dropped;
    {
      std::lock_guard<std::mutex> lock(s_.mu);
      if (idle_) s_.idle.erase(idle_at_);
      idle_ = false;
      dropped = dropped_;
    }
    if (ec || dropped) return Close();
    buffer_.commit(n);
    ReadRequest(Clock::now() + s_.cfg.limits.header_time);
  }

  // The line and headers, whole, by the deadline.
  void ReadRequest(Clock::time_point deadline) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(s_.cfg.limits.header_bytes));
    req_ = Request{};
    req_.remote_addr = addr_;
    waiting_ = kHeaders;
    Arm(deadline);
    reading_ = kHeaders;
    Pull();
  }

  // Feeds Beast's parser from the socket until the headers (or the whole request) are in.
  // The loop is ours so that a deadline or a drop is seen before every read: one that
  // comes while a read's end is on its way finds nothing to cancel.
  void Pull() {
    for (;;) {
      if (reading_ == kHeaders ? parser_->is_header_done() : parser_->is_done()) return Pulled({});
      if (buffer_.size() > 0) {
        beast::error_code ec;
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (!ec && used > 0) continue;
        if (ec && ec != bhttp::error::need_more) return Pulled(ec);
      }
      if (late_ || cut_) return Pulled(net::error::operation_aborted);
      // A request's size is bounded by the header and body limits, not by the buffer.
      stream_.async_read_some(buffer_.prepare(kReadPiece),
                              [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                self->buffer_.commit(n);
                                if (ec == net::error::eof) {
                                  if (!self->parser_->got_some())
                                    return self->Pulled(bhttp::error::end_of_stream);
                                  beast::error_code e;
                                  self->parser_->put_eof(e);
                                  return self->Pulled(e ? e : bhttp::error::partial_message);
                                }
                                if (ec) return self->Pulled(ec);
                                self->Pull();
                              });
      return;
    }
  }
  void Pulled(beast::error_code ec) {
    if (reading_ == kHeaders) return OnHeader(ec);
    OnBody(ec);
  }

  static bool ProtocolError(const beast::error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
  }

  // The deadline for a request's headers or its body. tcp_stream's own would close the
  // socket when it passes, and then no 408 could be sent: this one only stops the read.
  // An expiry already on its way when the deadline was done with is told by its number.
  void Arm(Clock::time_point deadline) {
    stream_.expires_never();
    late_ = false;
    deadline_.expires_at(deadline);
    deadline_.async_wait([self = shared_from_this(), armed = ++armed_](beast::error_code ec) {
      if (ec || armed != self->armed_) return;
      self->late_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
  }
  // Whether the read ended because the deadline passed; the deadline is done with.
  bool Late(const beast::error_code& ec) {
    deadline_.cancel();
    ++armed_;
    return late_ && ec == net::error::operation_aborted;
  }

  void OnHeader(beast::error_code ec) {
    waiting_ = kNone;
    if (Late(ec)) return buffer_.size() ? Refuse(408) : Close();
    if (ec == bhttp::error::header_limit) return Refuse(431);
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        (ec && !ProtocolError(ec)))
      return Close();
    // A bad line or header, two different Content-Lengths, a Content-Length beside a
    // Transfer-Encoding: the request's end is not known, so nothing after it is read.
    if (ec) return Refuse(400);
    const auto& h = parser_->get();
    if (h.find(bhttp::field::transfer_encoding) != h.end() && !parser_->chunked())
      return Refuse(400);
    if (!Fill(h)) return Refuse(400);
    const std::size_t limit = s_.cfg.body_limit ? s_.cfg.body_limit(req_.method, req_.path) : 0;
    if (parser_->content_length() && *parser_->content_length() > limit) return Refuse(413);
    parser_->body_limit(limit);
    if (parser_->is_done()) return Dispatch();
    if (h.version() == 11 && beast::iequals(h[bhttp::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(s_.cfg.limits.write_time);
      net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = shared_from_this()](beast::error_code e, std::size_t) {
                         if (e) return self->Close();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  // The request as the handlers see it; false when its target is not one.
  bool Fill(const bhttp::request_parser<bhttp::string_body>::value_type& h) {
    req_.method = std::string(h.method_string());
    req_.target = std::string(h.target());
    boost::system::result<urls::url_view> u = urls::parse_uri_reference(req_.target);
    if (!u) return false;
    req_.path = u->path();
    if (req_.path.empty() || req_.path[0] != '/') return false;
    for (auto segment : u->segments()) req_.segments.push_back(segment);
    for (auto p : u->params(urls::encoding_opts(true, false, false)))
      req_.params.emplace_back(p.key, p.value);
    for (const auto& f : h) req_.headers.emplace_back(f.name_string(), f.value());
    return true;
  }

  void ReadBody() {
    Arm(Clock::now() + s_.cfg.limits.body_time);
    reading_ = kNone;
    Pull();
  }

  void OnBody(beast::error_code ec) {
    if (Late(ec)) return Refuse(408);
    if (ec == bhttp::error::body_limit) return Refuse(413);
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        (ec && !ProtocolError(ec)))
      return Close();
    if (ec) return Refuse(400);
    Dispatch();
  }

  // To a worker; the answer comes back to this connection's strand.
  void Dispatch() {
    auto& m = parser_->get();
    req_.body = std::move(m.body());
    if (beast::iequals(req_.get_header_value("Content-Type").substr(0, 33),
                       "application/x-www-form-urlencoded")) {
      boost::system::result<urls::params_encoded_view> form = urls::parse_query(req_.body);
      const urls::encoding_opts plus_is_space(true, false, false);
      if (form)
        for (auto p : *form)
          req_.params.emplace_back(p.key.decode(plus_is_space), p.value.decode(plus_is_space));
    }
    version_ = m.version();
    head_ = req_.method == "HEAD";
    keep_ = parser_->keep_alive() && ++served_ < s_.cfg.limits.keepalive_requests;
    parser_.reset();
    stream_.expires_never();
    s_.pool->Post([self = shared_from_this()] { self->Work(); });
  }

  // On a worker.
  void Work() {
    auto r = std::make_shared<Response>();
    try {
      s_.handler(req_, *r);
    } catch (const std::exception& e) {
      Log("http.handler_error", {F("path", req_.path), F("error", e.what())});
      *r = Response{};
      r->status = 500;
      r->set_content("internal error\n", "text/plain; charset=utf-8");
    }
    if (r->provider && !head_) return Produce(r);
    net::post(executor(), [self = shared_from_this(), r] { self->Answer(*r); });
  }

  // A refusal before any handler: answered at once, then the connection closed.
  void Refuse(int status) {
    keep_ = false;
    head_ = false;
    version_ = 11;
    Response r;
    r.status = status;
    if (s_.cfg.error_answer) s_.cfg.error_answer(req_, r);
    Answer(r);
  }

  template <class Body>
  void Head(bhttp::response<Body>& h, const Response& r) {
    if (s_.stopping) keep_ = false;
    h.version(version_);
    h.result(static_cast<unsigned>(r.status));
    for (const auto& [k, v] : r.headers) h.insert(k, v);
    h.keep_alive(keep_);
  }

  void Answer(Response& r) {
    answered_ = Clock::now();
    res_.emplace();
    Head(*res_, r);
    const bool bodiless = r.status == 204 || r.status == 304 || r.status < 200;
    if (head_) {
      res_->content_length(r.body.size());
    } else if (!bodiless) {
      res_->body() = std::move(r.body);
      res_->prepare_payload();
    }
    sr_.emplace(*res_);
    WriteSome();
  }

  // Each piece of the answer must go out within write_time of the last.
  void WriteSome() {
    stream_.expires_after(s_.cfg.limits.write_time);
    bhttp::async_write_some(stream_, *sr_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->Close();
                              if (!self->sr_->is_done()) return self->WriteSome();
                              self->sr_.reset();
                              self->res_.reset();
                              self->Written();
                            });
  }

  void Written() {
    if (keep_) return Next();
    Linger();
  }

  // The answer is out and the connection ends: no more from us, and what the client still
  // sends is read and dropped for a moment, so that a close does not reset the answer away.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    buffer_.consume(buffer_.size());
    stream_.expires_after(kLinger);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(buffer_.prepare(kReadPiece),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kLingerBytes) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    if (stream_state_) {
      std::lock_guard<std::mutex> lock(stream_state_->mu);
      stream_state_->closed = true;
      stream_state_->room.notify_all();
    }
  }

  // A streamed answer. The worker runs the provider; this connection sends what it wrote.
  class Sink : public DataSink {
   public:
    Sink(std::shared_ptr<Stream> st, std::shared_ptr<Conn> c) : st_(std::move(st)), c_(c) {}
    bool write(const char* data, std::size_t size) override {
      std::unique_lock<std::mutex> lock(st_->mu);
      st_->room.wait(lock, [&] { return st_->closed || st_->pending < kStreamHigh; });
      if (st_->closed || st_->ended) return false;
      if (size == 0) return true;
      st_->chunks.emplace_back(data, size);
      st_->pending += size;
      st_->offset += size;
      Kick();
      return true;
    }
    void done() override {
      std::lock_guard<std::mutex> lock(st_->mu);
      if (st_->ended) return;
      st_->ended = true;
      Kick();
    }
    bool is_writable() const override {
      std::lock_guard<std::mutex> lock(st_->mu);
      return !st_->closed;
    }
    // The rest is the connection's, under st_->mu.
    void Kick() {
      if (st_->writing) return;
      st_->writing = true;
      net::post(c_->executor(), [c = c_] { c->Pump(); });
    }
    std::shared_ptr<Stream> st_;
    std::shared_ptr<Conn> c_;
  };

  // On the worker.
  void Produce(const std::shared_ptr<Response>& r) {
    auto st = std::make_shared<Stream>();
    st->writing = true;  // the head goes first
    {
      std::lock_guard<std::mutex> lock(s_.mu);
      if (s_.halted) return;
      s_.streams.insert(st);
    }
    net::post(executor(), [self = shared_from_this(), r, st] { self->StreamHead(*r, st); });
    Sink sink(st, shared_from_this());
    for (;;) {
      std::size_t offset;
      {
        std::lock_guard<std::mutex> lock(st->mu);
        if (st->ended || st->closed) break;
        offset = st->offset;
      }
      bool more;
      try {
        more = r->provider(offset, sink);
      } catch (const std::exception& e) {
        Log("http.handler_error", {F("path", req_.path), F("error", e.what())});
        more = false;
      }
      if (!more) {
        std::lock_guard<std::mutex> lock(st->mu);
        if (!st->ended) st->cut = st->ended = true;
        sink.Kick();
        break;
      }
    }
    std::lock_guard<std::mutex> lock(s_.mu);
    s_.streams.erase(st);
  }

  void StreamHead(const Response& r, const std::shared_ptr<Stream>& st) {
    stream_state_ = st;
    // HTTP/1.0 knows no chunks: the answer ends where the connection does.
    if (version_ < 11) keep_ = false;
    head_res_.emplace();
    Head(*head_res_, r);
    if (version_ >= 11) head_res_->chunked(true);
    head_sr_.emplace(*head_res_);
    stream_.expires_after(s_.cfg.limits.write_time);
    bhttp::async_write_header(stream_, *head_sr_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                self->head_sr_.reset();
                                self->head_res_.reset();
                                if (ec) return self->Close();
                                self->Pump();
                              });
  }

  // Sends the next chunks the worker left, or the end.
  void Pump() {
    const std::shared_ptr<Stream> st = stream_state_;
    if (!st) return;  // the head is still going out; it pumps when it is done
    std::unique_lock<std::mutex> lock(st->mu);
    if (st->closed) return;
    if (st->chunks.empty()) {
      if (!st->ended) {
        st->writing = false;
        return;
      }
      const bool cut = st->cut;
      lock.unlock();
      stream_state_.reset();
      if (cut || version_ < 11) {
        if (cut) keep_ = false;
        return cut ? Close() : Linger();
      }
      answered_ = Clock::now();
      stream_.expires_after(s_.cfg.limits.write_time);
      net::async_write(stream_, bhttp::make_chunk_last(),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->Close();
                         self->Written();
                       });
      return;
    }
    piece_.clear();
    while (!st->chunks.empty() && piece_.size() < kWritePiece) {
      piece_ += st->chunks.front();
      st->chunks.pop_front();
    }
    lock.unlock();
    auto sent = [self = shared_from_this(), st](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      {
        std::lock_guard<std::mutex> l(st->mu);
        st->pending -= self->piece_.size();
        st->room.notify_all();
      }
      self->Pump();
    };
    stream_.expires_after(s_.cfg.limits.write_time);
    if (version_ >= 11)
      net::async_write(stream_, bhttp::make_chunk(net::buffer(piece_)), std::move(sent));
    else
      net::async_write(stream_, net::buffer(piece_), std::move(sent));
  }

  State& s_;
  beast::tcp_stream stream_;
  net::steady_timer deadline_{stream_.get_executor()};
  bool late_ = false;
  unsigned armed_ = 0;
  bool cut_ = false;     // dropped while waiting for a request
  int reading_ = kNone;  // kHeaders, or kNone for the whole request
  beast::flat_buffer buffer_;
  std::string addr_, group_;
  Clock::time_point accepted_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request req_;
  unsigned version_ = 11;
  bool head_ = false;
  bool keep_ = false;
  int served_ = 0;
  std::size_t drained_ = 0;
  std::optional<bhttp::response<bhttp::string_body>> res_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> sr_;
  std::optional<bhttp::response<bhttp::empty_body>> head_res_;
  std::optional<bhttp::response_serializer<bhttp::empty_body>> head_sr_;
  std::shared_ptr<Stream> stream_state_;
  std::string piece_;
};

// A connection turned away at the door gets one line of why, if its socket takes it.
void Turn(tcp::socket& socket, int status) {
  const std::string text = status == 429 ? "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 10\r\n"
                                         : "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\n";
  const std::string answer = text + "Connection: close\r\nContent-Length: 0\r\n\r\n";
  beast::error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(net::buffer(answer), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// Takes a new connection in, or turns it away: over the per-address cap, or with every
// connection in use and none idle to drop for it.
void Admit(State& s, tcp::socket socket) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;
  std::string addr = peer.address().to_string();
  if (peer.address().is_v6() && peer.address().to_v6().is_v4_mapped())
    addr = net::ip::make_address_v4(net::ip::v4_mapped, peer.address().to_v6()).to_string();
  const std::string group = AddressGroup(addr);
  const bool proxy = !s.cfg.trusted_proxy.empty() && addr == s.cfg.trusted_proxy;
  std::shared_ptr<Conn> drop;
  // Every connection locked out of a weak pointer is let go after the mutex: the last
  // owner's destructor takes it too.
  std::vector<std::shared_ptr<Conn>> seen;
  int open = 0;
  const char* refused = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.per_group.find(group);
    open = it == s.per_group.end() ? 0 : it->second;
    if (!proxy && open >= s.cfg.limits.per_address) {
      refused = "per_address";
    } else if (s.total >= s.max_connections) {
      // The connection idle longest makes room; its slot is ours at once.
      for (auto i = s.idle.begin(); i != s.idle.end(); ++i) {
        std::shared_ptr<Conn> c = i->conn.lock();
        if (c) seen.push_back(c);
        if (!c || c->dropped_) continue;
        c->dropped_ = true;
        c->idle_ = false;
        s.idle.erase(i);
        drop = c;
        break;
      }
      if (!drop) refused = "full";
    }
    if (!refused) {
      ++s.total;
      ++s.per_group[group];
    }
  }
  if (refused) {
    Log("conn.refused", {F("addr", group), F("reason", refused), F("open", open)});
    return Turn(socket, std::strcmp(refused, "full") == 0 ? 503 : 429);
  }
  if (drop) drop->Drop();
  socket.set_option(tcp::no_delay(true), ec);
  auto c = std::make_shared<Conn>(s, std::move(socket), addr, group);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.all.emplace(c.get(), c);
  }
  net::dispatch(c->executor(), [c] { c->Start(); });
}

void Accept(State& s) {
  net::io_context& loop = *s.loops[s.next_loop++ % s.loops.size()];
  s.acceptor.async_accept(loop, [&s](beast::error_code ec, tcp::socket socket) {
    if (s.stopping || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of file descriptors, most likely: try again shortly rather than spin.
      Log("conn.accept_failed", {F("error", ec.message())});
      s.retry.expires_after(std::chrono::milliseconds(100));
      s.retry.async_wait([&s](beast::error_code e) {
        if (!e) Accept(s);
      });
      return;
    }
    Admit(s, std::move(socket));
    Accept(s);
  });
}

// No new connections; those waiting for a request closed; the requests being answered
// finish within stop_time.
void BeginStop(State& s) {
  if (s.stopping.exchange(true)) return s.Finish();  // a second signal: at once
  beast::error_code ec;
  s.acceptor.close(ec);
  s.retry.cancel();
  // Held past the mutex: a connection whose last owner this is would take it to end.
  std::vector<std::shared_ptr<Conn>> all, waiting;
  bool none;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    for (const auto& [raw, w] : s.all)
      if (auto c = w.lock()) {
        all.push_back(c);
        if (c->waiting_ == Conn::kNone) continue;
        c->dropped_ = true;
        waiting.push_back(c);
      }
    none = s.total == 0;
  }
  for (const auto& c : waiting) c->Drop();
  if (none) return s.Finish();
  s.grace.expires_after(s.cfg.limits.stop_time);
  s.grace.async_wait([&s](beast::error_code e) {
    if (!e) s.Finish();
  });
}

void WaitForSignal(State& s) {
  s.signals.async_wait([&s](beast::error_code ec, int) {
    if (ec) return;
    BeginStop(s);
    WaitForSignal(s);
  });
}

std::string Lowered(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

Server::Server(Config config) : s_(std::make_shared<State>()) { s_->cfg = std::move(config); }

Server::~Server() {
  if (s_->pool) s_->pool->Stop();
}

int Server::port() const { return s_->port; }

bool Server::Listen(std::string& error) {
  State& s = *s_;
  const bool v6 = s.cfg.host.find(':') != std::string::npos;
  const std::string where =
      (v6 ? "[" + s.cfg.host + "]" : s.cfg.host) + ":" + std::to_string(s.cfg.port);
  beast::error_code ec;
  tcp::endpoint endpoint;
  const net::ip::address address = net::ip::make_address(s.cfg.host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(s.cfg.port));
  } else {
    tcp::resolver resolver(s.ioc);
    auto found = resolver.resolve(s.cfg.host, std::to_string(s.cfg.port), ec);
    if (ec || found.empty()) {
      error = "cannot listen on " + where + ": " + Lowered(ec ? ec.message() : "no address");
      return false;
    }
    endpoint = found.begin()->endpoint();
  }
  // SO_REUSEADDR only lets a restart take the port from its own closing connections;
  // a second server on a port in use is refused.
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + where + ": " + Lowered(ec.message());
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return false;
  }
  s.port = s.acceptor.local_endpoint(ec).port();
  // From here on, a stop is asked for by a signal: one that comes before Run is kept for it,
  // rather than ending the process as it would by default.
  s.signals.add(SIGINT, ec);
  s.signals.add(SIGTERM, ec);

  // Every connection is a file: raise the soft limit as far as the hard one allows, and
  // keep room below it for the store, the site's files and the log.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
      getrlimit(RLIMIT_NOFILE, &files);
    }
    const long reserve = 64 + 4L * s.cfg.threads;
    const long room = files.rlim_cur == RLIM_INFINITY ? s.cfg.limits.max_connections
                                                      : static_cast<long>(files.rlim_cur) - reserve;
    s.max_connections =
        static_cast<int>(std::max(1L, std::min<long>(s.cfg.limits.max_connections, room)));
  } else {
    s.max_connections = s.cfg.limits.max_connections;
  }
  return true;
}

void Server::Run(const Dispatch& handler) {
  State& s = *s_;
  s.handler = handler;
  s.pool = std::make_unique<Pool>(s.cfg.threads);
  std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
  for (int i = 0; i < LoopCount(); ++i) {
    s.loops.push_back(std::make_unique<net::io_context>(1));
    busy.push_back(net::make_work_guard(*s.loops.back()));
  }
  WaitForSignal(s);
  Accept(s);
  std::vector<std::thread> threads;
  for (auto& loop : s.loops) threads.emplace_back([&l = *loop] { l.run(); });
  s.ioc.run();
  for (auto& loop : s.loops) loop->stop();
  for (std::thread& t : threads) t.join();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.halted = true;
    for (const auto& st : s.streams) {
      std::lock_guard<std::mutex> l(st->mu);
      st->closed = true;
      st->room.notify_all();
    }
  }
  s.pool->Stop();
}

void Server::Stop() {
  State* s = s_.get();
  net::post(s->main, [s] { BeginStop(*s); });
}

}  // namespace hq::http
