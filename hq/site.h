// The page at /: which folder `serve` takes (the one given, or the packaged one where it is
// installed), and its files served from it: nothing outside it (a link out of it included),
// GET and HEAD only, gzip where the client takes it, revalidated or cached by name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hq/http.h"

namespace hq {

// The folder to serve: `site` when given, else default_dir; empty when that holds no page
// (no index.html or tvx-app.wasm in it), said in one line on err with what to install or
// pass. A site given empty is no page on purpose, said nowhere. A given folder that does not
// exist is left for the server to refuse.
std::string SiteToServe(const std::string& site, bool given, const std::string& default_dir,
                        std::FILE* err);

// A file name that carries a version: a dot and at least 8 hex digits before the
// extension (page.3f9a1c2e.js). Such a file never changes, so it is cached for a year;
// every other one is asked after each time.
bool VersionedName(const std::string& name);

class Site {
 public:
  // The folder to serve; nothing when it is not a folder.
  static std::unique_ptr<Site> Open(const std::string& dir);

  // Answers a GET or HEAD of a file in the folder; false when there is none.
  bool Serve(const http::Request& q, http::Response& r);

 private:
  explicit Site(std::filesystem::path root) : root_(std::move(root)) {}
  // The gzip of a file's bytes, made once for each version of it (its mtime and size).
  std::shared_ptr<const std::string> Gzipped(const std::string& path, std::int64_t mtime,
                                             const std::string& bytes);

  std::filesystem::path root_;  // canonical
  struct Packed {
    std::int64_t mtime = 0;
    std::size_t size = 0;
    std::shared_ptr<const std::string> gz;
  };
  std::mutex mu_;
  std::map<std::string, Packed> packed_;
  std::size_t packed_bytes_ = 0;
};

}  // namespace hq
