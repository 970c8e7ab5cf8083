// Which page `serve` puts at /: the one given, or the packaged one where it is installed.
#pragma once
#include <cstdio>
#include <string>

namespace hq {

// The folder to serve: `site` when given, else default_dir; empty when that holds no page
// (no index.html or tvx-app.wasm in it), said in one line on err with what to install or
// pass. A site given empty is no page on purpose, said nowhere. A given folder that does not
// exist is left for the server to refuse.
std::string SiteToServe(const std::string& site, bool given, const std::string& default_dir,
                        std::FILE* err);

}  // namespace hq
