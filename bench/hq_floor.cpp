// The floor tvx-hq's intake is measured against: the least a server on the same HTTP
// library can do with an application, each body inserted into a SQLite file in a durable
// transaction of its own (WAL, synchronous=FULL), one writer at a time, a thread for each
// connection, kept alive. Nothing is checked, counted or indexed.
// Usage: bench_hq_floor DB   (prints "listening on PORT" for a free loopback port)
#include <sqlite3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

sqlite3* db = nullptr;
sqlite3_stmt* insert = nullptr;
std::mutex writer;

// One body in its own transaction; its rowid.
sqlite3_int64 Keep(const std::string& body) {
  std::lock_guard<std::mutex> lock(writer);
  sqlite3_bind_blob(insert, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(insert);
  sqlite3_reset(insert);
  return rc == SQLITE_DONE ? sqlite3_last_insert_rowid(db) : -1;
}

void Serve(tcp::socket socket) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) break;
    const sqlite3_int64 id = Keep(req.body());
    http::response<http::string_body> res{
        id > 0 ? http::status::created : http::status::service_unavailable, req.version()};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = "{\"id\": " + std::to_string(id) + "}";
    res.prepare_payload();
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_hq_floor DB\n");
    return 2;
  }
  if (sqlite3_open(argv[1], &db) != SQLITE_OK ||
      sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                   " CREATE TABLE IF NOT EXISTS bodies (id INTEGER PRIMARY KEY, body BLOB)",
                   nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO bodies (body) VALUES (?1)", -1, &insert, nullptr) !=
          SQLITE_OK) {
    std::fprintf(stderr, "bench_hq_floor: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  std::printf("listening on %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread(Serve, std::move(socket)).detach();
  }
}
