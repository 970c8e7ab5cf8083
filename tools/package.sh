#!/usr/bin/env bash
# Builds the Debian packages (CPack) and the source tarball into OUTDIR.
# Usage: tools/package.sh OUTDIR
#   talvox-apply-generator_VERSION_ARCH.deb         tvx-app
#   talvox-apply-generator-window_VERSION_ARCH.deb  tvx-app-window (where SDL2 is)
#   talvox-apply-generator-hq_VERSION_ARCH.deb      tvx-hq and its service (where its libraries are)
#   talvox-apply-generator-web_VERSION_all.deb      the page, built with emscripten
#   talvox_apply_generator-VERSION.tar.gz           the sources of the checked-in tree
# The build goes to $TVX_PACKAGE_BUILD_DIR (default build-package/), with $TVX_JOBS jobs
# (default: one a core).
set -euo pipefail
if (($# != 1)); then
  echo "usage: tools/package.sh OUTDIR" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
build="${TVX_PACKAGE_BUILD_DIR:-$root/build-package}"

"$root/tools/setup.sh"
# The packaged tvx-hq keeps its store where its service does.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DTVX_BENCH=OFF -DTVX_COMPRESS_MAN=ON \
  -DTVX_HQ_DB=/var/lib/tvx-hq/hq.sqlite -DTVX_WEB_SITE_DIR="$build/web-site" \
  ${TVX_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"${TVX_JOBS:-$(nproc)}"
# The page afresh, so that nothing left from an earlier build is packaged with it.
rm -rf "$build/web-site"
TVX_WEB_BUILD="$build/web-build" TVX_JOBS="${TVX_JOBS:-$(nproc)}" \
  TVX_FONT_EMBED="$(test -x "$build/tools/tvx-font-embed" && echo "$build/tools/tvx-font-embed")" \
  "$root/web/build.sh" "$build/web-site" >/dev/null
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
(cd "$build" && cpack -G DEB -B "$staging" >/dev/null)
mv "$staging"/*.deb "$out"/

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="talvox_apply_generator-$version"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" archive --format=tar.gz --prefix="$name/" -o "$out/$name.tar.gz" HEAD
else
  # Not a git checkout (itself unpacked from a tarball): the tree as it is.
  (cd "$build" && cpack --config CPackSourceConfig.cmake -B "$staging" >/dev/null)
  mv "$staging/$name.tar.gz" "$out/"
fi
ls -1 "$out"
