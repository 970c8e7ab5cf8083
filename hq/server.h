// The HTTP side: the intake, the review pages, the page's site.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "hq/db.h"

namespace hq {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string site;            // the built page; empty for none
  std::string trusted_proxy;   // the one peer whose X-Forwarded-* headers are believed
  int threads = 8;             // workers for the handlers
  int max_connections = 4096;  // open at once, kept below the file limit
  int max_per_address = 32;    // from one IPv4 address or IPv6 /64; the proxy's exempt
  // The clock, so that tests can move time on; seconds since the epoch.
  std::function<std::int64_t()> now;
};

// Splits HOST:PORT ([V6]:PORT). False when it is not one.
bool ParseListen(const std::string& value, std::string& host, int& port);
bool IsLoopback(const std::string& host);

// Serves until SIGINT or SIGTERM; `ready` gets the port bound. Returns the exit code:
// 1 when the address cannot be had (in use by another server, say).
int Serve(Db& db, const ServerOptions& options, const std::function<void(int port)>& ready);

}  // namespace hq
