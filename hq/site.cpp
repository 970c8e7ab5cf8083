/*
 * Maps a request's path segments onto a file under a canonical root, reads that file whole into
 * memory, and sets the caching headers before choosing between a 304, a gzip body and the plain
 * one. The gzip body comes from a .gz file beside the original, or from an in-memory cache that
 * requests share under one mutex. Open has to resolve the root first, because the containment
 * check compares it part by part with resolved paths. The function at the end decides which folder
 * is to be served, or that there is none.
 */
#include "hq/site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <boost/beast/http/rfc7230.hpp>
#include <ctime>
#include <regex>

#include "hq/service.h"

namespace hq {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPacked = 64 << 20;    // gzipped copies kept, in all
constexpr std::size_t kMaxPackFile = 16 << 20;  // a larger file goes out as it is

struct Type {
  const char* extension;
  const char* type;
  bool compress;
};
// Extensions stand in lower case because TypeOf lowers the name's before comparing. The rows
// marked false are formats that are compressed already.
constexpr Type kTypes[] = {
    {"html", "text/html; charset=utf-8", true},
    {"htm", "text/html; charset=utf-8", true},
    {"js", "text/javascript", true},
    {"mjs", "text/javascript", true},
    {"css", "text/css", true},
    {"json", "application/json", true},
    {"map", "application/json", true},
    {"wasm", "application/wasm", true},
    {"svg", "image/svg+xml", true},
    {"txt", "text/plain; charset=utf-8", true},
    {"xml", "application/xml", true},
    {"ico", "image/vnd.microsoft.icon", true},
    {"ttf", "font/ttf", true},
    {"png", "image/png", false},
    {"jpg", "image/jpeg", false},
    {"jpeg", "image/jpeg", false},
    {"gif", "image/gif", false},
    {"webp", "image/webp", false},
    {"woff", "font/woff", false},
    {"woff2", "font/woff2", false},
    {"gz", "application/gzip", false},
};
constexpr Type kOther = {"", "application/octet-stream", false};

// Only what follows the last dot counts: "a.tar.GZ" is looked up as "gz". The reference returned
// points into the constant tables, so it stays valid.
const Type& TypeOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return kOther;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Type& t : kTypes)
    if (ext == t.extension) return t;
  return kOther;
}

// Compares whole path parts, not characters: with the root /srv/web, /srv/web2/x differs at "web2"
// and is outside, though the text begins the same. The root itself does not count as inside. Both
// paths must be canonical, or a ".." or a link would get past the comparison.
bool Inside(const fs::path& root, const fs::path& p) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end() && q != p.end();
}

struct File {
  std::string bytes;
  std::int64_t mtime_ns = 0;
};

// A regular file under the root, links resolved first; none when it is not one.
bool Load(const fs::path& root, const fs::path& want, File& f, fs::path* real = nullptr) {
  std::error_code ec;
  const fs::path p = fs::canonical(want, ec);
  if (ec || !Inside(root, p)) return false;
  // The path has just been resolved, so its last part is no link; O_NOFOLLOW makes the open fail
  // if it has become one since.
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  // Asked of the open descriptor and not of the path, so that size and time belong to the very
  // file that is read.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    f.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f.bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so it goes on up to the size fstat gave;
    // what is appended later is not read.
    while (ok && got < f.bytes.size()) {
      const ssize_t n = read(fd, f.bytes.data() + got, f.bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Cuts off the zero bytes left at the end when the file shrank after fstat.
    f.bytes.resize(got);
  }
  close(fd);
  if (ok && real) *real = p;
  return ok;
}

// Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer. The output is
// sized with deflateBound, so a single Z_FINISH call can complete. A failure gives an empty
// string, which Gzipped treats like a file that does not shrink.
std::string Gzip(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return done == Z_STREAM_END ? out : std::string();
}

// 0 gives "Thu, 01 Jan 1970 00:00:00 GMT" in the C locale: 29 characters, which fit the buffer
// with their end byte.
std::string HttpDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// True for "0" and "0.000", false for "0.5" and for an empty value.
bool Zero(boost::beast::string_view q) {
  return !q.empty() && q.find_first_not_of("0.") == boost::beast::string_view::npos;
}

// Takes the first acceptable coding without ranking the weights: "br, gzip;q=0.5" gives true,
// "gzip;q=0" alone false, and so does an empty header.
bool TakesGzip(const std::string& accept) {
  for (const auto& e : boost::beast::http::ext_list{accept}) {
    const boost::beast::string_view coding = e.first;
    if (!boost::beast::iequals(coding, "gzip") && !boost::beast::iequals(coding, "x-gzip") &&
        coding != "*")
      continue;
    bool refused = false;
    for (const auto& p : e.second)
      if (boost::beast::iequals(p.first, "q") && Zero(p.second)) refused = true;
    if (!refused) return true;
  }
  return false;
}

// If-None-Match names the tag (weakly compared), or "*".
bool Matches(const std::string& list, const std::string& tag) {
  // Splitting at every comma works because the tags Serve makes hold only digits, "-" and "gz"
  // between their quotes.
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string one = list.substr(at, end - at);
    // For an entry of blanks only, this search finds nothing and erases it all; the next one then
    // wraps npos + 1 to 0, which is harmless on the empty string.
    one.erase(0, one.find_first_not_of(" \t"));
    one.erase(one.find_last_not_of(" \t") + 1);
    if (one.rfind("W/", 0) == 0) one.erase(0, 2);
    if (one == tag || one == "*") return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool VersionedName(const std::string& name) {
  // Compiled once, at the first call. The digits must stand right before the last extension:
  // "page.3f9a1c2e.js" matches, "page.3f9a1c2e.js.map" does not.
  static const std::regex versioned(R"(.+\.[0-9A-Fa-f]{8,}\.[^.]+)");
  return std::regex_match(name, versioned);
}

std::unique_ptr<Site> Site::Open(const std::string& dir) {
  std::error_code ec;
  // Fails for a path that does not exist, and resolves links so that Inside can compare against
  // the result.
  const fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root, ec)) return nullptr;
  return std::unique_ptr<Site>(new Site(root));
}

std::shared_ptr<const std::string> Site::Gzipped(const std::string& path, std::int64_t mtime,
                                                 const std::string& bytes) {
  {
    // The lock is let go before compressing, so a large file does not hold up other requests. Two
    // threads may then pack the same version, and the later one replaces the earlier entry. A hit
    // may return null: this version was tried and did not shrink.
    std::lock_guard<std::mutex> lock(mu_);
    auto it = packed_.find(path);
    if (it != packed_.end() && it->second.mtime == mtime && it->second.size == bytes.size())
      return it->second.gz;
  }
  std::string z = Gzip(bytes);
  // Kept as nothing when it gains nothing, so that it is not tried again.
  std::shared_ptr<const std::string> gz = !z.empty() && z.size() < bytes.size()
                                              ? std::make_shared<const std::string>(std::move(z))
                                              : nullptr;
  const std::size_t size = gz ? gz->size() : 0;
  std::lock_guard<std::mutex> lock(mu_);
  // Looked up again, since another thread may have stored an entry meanwhile. Its size is taken
  // off before it is erased, which keeps packed_bytes_ equal to the sum of the copies held.
  auto it = packed_.find(path);
  if (it != packed_.end()) {
    packed_bytes_ -= it->second.gz ? it->second.gz->size() : 0;
    packed_.erase(it);
  }
  // Makes room in path order, not by age: with 60 MiB held and 6 MiB to add, entries go from the
  // front until at most 58 MiB remain. A reply still using a dropped copy keeps it through its
  // shared_ptr.
  while (packed_bytes_ + size > kMaxPacked && !packed_.empty()) {
    packed_bytes_ -= packed_.begin()->second.gz ? packed_.begin()->second.gz->size() : 0;
    packed_.erase(packed_.begin());
  }
  packed_[path] = {mtime, bytes.size(), gz};
  packed_bytes_ += size;
  return gz;
}

bool Site::Serve(const http::Request& q, http::Response& r) {
  if (q.method != "GET" && q.method != "HEAD") return false;
  fs::path rel;
  for (std::size_t i = 0; i < q.segments.size(); ++i) {
    const std::string& s = q.segments[i];
    if (s.empty() && i + 1 == q.segments.size()) break;  // a folder's index
    // No way up or sideways, and no hidden file.
    if (s.empty() || s[0] == '.' || s.find('/') != std::string::npos ||
        s.find('\\') != std::string::npos || s.find('\0') != std::string::npos)
      return false;
    // Appending a part that begins with a slash would replace all of rel; the check above has
    // ruled that out.
    rel /= s;
  }
  fs::path want = root_ / rel;
  // The path must not be empty here. A folder asked for without the final slash gets no index:
  // Load refuses it as not a regular file.
  if (q.path.back() == '/') want /= "index.html";
  File f;
  fs::path real;
  if (!Load(root_, want, f, &real)) return false;

  // Type and version follow the name asked for, not the name of a link's target.
  const std::string name = want.filename().string();
  const Type& type = TypeOf(name);
  std::string tag = std::to_string(f.bytes.size()) + "-" + std::to_string(f.mtime_ns);
  std::shared_ptr<const std::string> gz;
  if (type.compress && TakesGzip(q.get_header_value("Accept-Encoding"))) {
    File sibling;
    fs::path sibling_real;
    // The sibling goes through Load as well, so a link cannot lead it out of the root. One older
    // than the original is passed over, as it may hold earlier contents.
    if (Load(root_, real.string() + ".gz", sibling, &sibling_real) &&
        sibling.mtime_ns >= f.mtime_ns) {
      tag = std::to_string(sibling.bytes.size()) + "-" + std::to_string(sibling.mtime_ns);
      gz = std::make_shared<const std::string>(std::move(sibling.bytes));
    } else if (f.bytes.size() <= kMaxPackFile) {
      gz = Gzipped(real.string(), f.mtime_ns, f.bytes);
    }
    // The plain and the packed body need different tags: 1200 bytes modified at 5 s give
    // "1200-5000000000", and "1200-5000000000-gz" when packed in memory.
    if (gz) tag += "-gz";
  }
  tag = "\"" + tag + "\"";
  const std::int64_t mtime = f.mtime_ns / 1000000000;

  // The page asks for its scripts, styles and program as NAME?v=HASH, the first ten hex
  // digits of the bytes' SHA-256: that address never names other bytes. An old hash asks
  // for what is no longer there, so it is not kept.
  const std::string v = q.get_param_value("v");
  // The hash reads every byte, so it is taken last, and only for a v of ten characters.
  const bool forever =
      VersionedName(name) || (v.size() == 10 && Sha256Hex(f.bytes).compare(0, 10, v) == 0);
  // Set before the freshness test, so that a 304 carries these headers too. 31536000 seconds are
  // 365 days.
  r.set_header("Cache-Control", forever ? "max-age=31536000, immutable" : "no-cache");
  r.set_header("ETag", tag);
  r.set_header("Last-Modified", HttpDate(mtime));
  // Depends on the type and not on the body chosen, so that a cache also tells a plain reply from
  // a packed one.
  if (type.compress) r.set_header("Vary", "Accept-Encoding");
  bool fresh = false;
  // The tag decides alone when it is sent; the date is then ignored, even if the tag does not
  // match.
  if (q.has_header("If-None-Match")) {
    fresh = Matches(q.get_header_value("If-None-Match"), tag);
  } else if (q.has_header("If-Modified-Since")) {
    std::tm tm{};
    const std::string since = q.get_header_value("If-Modified-Since");
    const char* end = strptime(since.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // A date that does not parse, or has text after it, counts as not fresh. Whole seconds are
    // compared, so a file modified at 5.7 s is fresh for a date at 5 s.
    fresh = end && *end == '\0' && mtime <= static_cast<std::int64_t>(timegm(&tm));
  }
  if (fresh) {
    r.status = 304;
    return true;
  }
  if (gz) {
    r.set_header("Content-Encoding", "gzip");
    r.set_content(*gz, type.type);
  } else {
    r.set_content(std::move(f.bytes), type.type);
  }
  return true;
}

}  // namespace hq

namespace hq {

namespace {

bool Exists(const std::string& path, bool folder) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

}  // namespace

std::string SiteToServe(const std::string& site, bool given, const std::string& default_dir,
                        std::FILE* err) {
  if (given && (site.empty() || !Exists(site, true))) return site;
  const std::string dir = given ? site : default_dir;
  // Three outcomes: null when the folder is absent, the name of the first file it lacks, or ""
  // when it is complete. The return below therefore needs both a pointer and an empty string.
  const char* lacking = !Exists(dir, true)                      ? nullptr
                        : !Exists(dir + "/index.html", false)   ? "index.html"
                        : !Exists(dir + "/tvx-app.wasm", false) ? "tvx-app.wasm"
                                                                : "";
  if (lacking && !*lacking) return dir;
  std::fprintf(
      err,
      "tvx-hq: no page at / (%s%s%s): install the package talvox-apply-generator-web or "
      "pass --site=DIR, a folder web/build.sh made; the intake and the review are served\n",
      dir.c_str(), lacking ? " has no " : " is not there", lacking ? lacking : "");
  return "";
}

}  // namespace hq
