// The HTTP transport of tvx-hq: one event loop for every socket, the handlers on a fixed
// pool of workers. A connection waiting for bytes holds no worker; every wait for a client
// has an absolute deadline. What the handlers see is a Request and a Response.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace hq::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A part of the path a route captured.
struct Capture {
  std::string value;
  const std::string& str() const { return value; }
};

struct Request {
  std::string method;                 // as sent; HEAD is routed as GET
  std::string target;                 // as sent
  std::string path;                   // percent-decoded
  std::vector<std::string> segments;  // the path's segments, each percent-decoded
  Headers headers;
  // The query's parameters, then a form body's, percent-decoded.
  std::vector<std::pair<std::string, std::string>> params;
  std::string body;
  std::string remote_addr;
  std::vector<Capture> matches;  // [0] the whole path, then the route's groups

  bool has_header(const std::string& name) const;
  // The id-th value of the header (its name in any case), or "".
  std::string get_header_value(const std::string& name, std::size_t id = 0) const;
  bool has_param(const std::string& name) const;
  std::string get_param_value(const std::string& name, std::size_t id = 0) const;
};

// Where a streamed answer goes. write blocks while the client is behind (so memory stays
// bounded) and is false once the client has gone or stopped taking bytes.
class DataSink {
 public:
  virtual ~DataSink() = default;
  virtual bool write(const char* data, std::size_t size) = 0;
  // The answer is whole.
  virtual void done() = 0;
  virtual bool is_writable() const = 0;
};

// Called, on the worker, until it calls sink.done() or returns false (the answer is then
// cut off); offset is the number of bytes written so far.
using ContentProvider = std::function<bool(std::size_t offset, DataSink& sink)>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  ContentProvider provider;  // set for an answer streamed in chunks

  bool has_header(const std::string& name) const;
  std::string get_header_value(const std::string& name) const;
  // Adds a header; Set-Cookie may come more than once.
  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string content, const std::string& content_type);
  void set_redirect(const std::string& url, int redirect_status = 302);
  void set_chunked_content_provider(const std::string& content_type, ContentProvider p);
};

using Handler = std::function<void(const Request&, Response&)>;
// What the server runs for every request read whole, on a worker.
using Dispatch = std::function<void(Request&, Response&)>;

// Routes by method and a pattern the whole decoded path must match.
class Router {
 public:
  void Get(const std::string& pattern, Handler h);
  void Post(const std::string& pattern, Handler h);
  // Runs the route of the request's method and path, with matches set; false for none.
  // *other_method is set when the path has a route for another method only.
  bool Route(Request& q, Response& r, bool* other_method = nullptr) const;

 private:
  struct Route_ {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  std::vector<Route_> routes_;
};

// How long and how much a client may take. The defaults are the server's.
struct Limits {
  std::chrono::milliseconds header_time{10000};  // a request's line and headers, whole
  std::chrono::milliseconds body_time{10000};    // its body, whole, from the headers' end
  std::chrono::milliseconds idle_time{30000};    // a kept-alive connection between requests
  std::chrono::milliseconds write_time{30000};   // for each piece of an answer to go out
  std::chrono::milliseconds stop_time{10000};    // requests in flight at a stop
  std::size_t header_bytes = 8192;               // more: 431
  int keepalive_requests = 100;                  // then the connection is closed
  int max_connections = 4096;                    // in all; kept below the file limit
  int per_address = 32;                          // from one IPv4 address or IPv6 /64
};

struct Config {
  std::string host = "127.0.0.1";
  int port = 8080;
  int threads = 8;  // workers for the handlers
  Limits limits;
  // The peer exempt from the per-address cap: a proxy brings everyone's connections.
  std::string trusted_proxy;
  // The largest body a request may carry, by its method and path; more: 413 at once.
  std::function<std::size_t(const std::string& method, const std::string& path)> body_limit;
  // Answers that refuse a request before any handler: 400, 408, 413, 431, 503.
  std::function<void(const Request&, Response&)> error_answer;
};

// The key the per-address cap counts under: an IPv4 address (an IPv4-mapped IPv6 one as
// IPv4), or an IPv6 address's /64.
std::string AddressGroup(const std::string& addr);

class Server {
 public:
  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address (never shared with another process); false with why in error.
  bool Listen(std::string& error);
  int port() const;
  // Serves with handler until SIGINT or SIGTERM, then finishes the requests in flight
  // within limits.stop_time. Also ended by Stop (from any thread).
  void Run(const Dispatch& handler);
  void Stop();

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace hq::http
