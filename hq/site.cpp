#include "hq/site.h"

#include <sys/stat.h>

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
