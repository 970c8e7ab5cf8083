#!/usr/bin/env bash
# CI: builds the packages into a temporary folder, has lintian check them (no error and no
# warning, pedantic), unpacks them with dpkg-deb and runs the packaged programs' --version;
# checks the Depends lines, the licence and changelogs in each, and the source tarball.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package-check: $*" >&2; exit 1; }

version=$(sed -n 's/^project(talvox_apply_generator VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n "$version" ]] || fail "no version in CMakeLists.txt"
TVX_PACKAGE_BUILD_DIR="$tmp/build" "$root/tools/package.sh" "$tmp/out" >/dev/null 2>"$tmp/log" ||
  { cat "$tmp/log" >&2; fail "tools/package.sh failed"; }

arch=$(dpkg --print-architecture)
app="$tmp/out/talvox-apply-generator_${version}-0tvx1_${arch}.deb"
window="$tmp/out/talvox-apply-generator-window_${version}-0tvx1_${arch}.deb"
tarball="$tmp/out/talvox_apply_generator-$version.tar.gz"
[[ -f "$app" ]] || fail "no $(basename "$app")"
[[ -f "$tarball" ]] || fail "no $(basename "$tarball")"

check() {  # deb program depends-pattern
  local deb=$1 program=$2 depends=$3 into
  into="$tmp/root-$program"
  # Read whole, not piped into grep -q: an early grep exit is SIGPIPE, and pipefail fails it.
  local deps
  deps=$(dpkg-deb -f "$deb" Depends)
  [[ ", $deps" == *", $depends"[\ ,]* || ", $deps," == *", $depends,"* ]] ||
    fail "$(basename "$deb"): no Depends on $depends: $deps"
  dpkg-deb -x "$deb" "$into"
  local said
  said=$("$into/usr/bin/$program" --version </dev/null)
  [[ "$said" == "$program $version" ]] || fail "$program --version said '$said'"
  [[ -f "$into/usr/share/man/man1/$program.1.gz" ]] || fail "no man page in $(basename "$deb")"
  local doc="$into/usr/share/doc/$(dpkg-deb -f "$deb" Package)" f
  for f in copyright changelog.gz changelog.Debian.gz; do
    [[ -f "$doc/$f" ]] || fail "no $f in $(basename "$deb")"
  done
  grep -qx 'License: Expat' "$doc/copyright" || fail "$(basename "$deb"): the copyright file names no licence"
  echo "package-check: $(basename "$deb"): $said; Depends: $(dpkg-deb -f "$deb" Depends)"
}
debs=("$app")
[[ -f "$window" ]] && debs+=("$window")
# Info tags are shown, and docs/packaging.md says why those left stay.
lintian --pedantic --display-info --display-experimental --fail-on error,warning "${debs[@]}" \
  >"$tmp/lintian" 2>&1 || { cat "$tmp/lintian" >&2; fail "lintian found errors or warnings"; }
grep -v '^running with root privileges' "$tmp/lintian" || true
echo "package-check: lintian: no error, no warning in ${#debs[@]} packages"

check "$app" tvx-app libc6
[[ -f "$tmp/root-tvx-app/usr/share/doc/talvox-apply-generator/README.md" ]] || fail "no README"
# Where the window was built it has its package.
if grep -q '^TVX_WINDOW_BUILT:INTERNAL=ON' "$tmp/build/CMakeCache.txt"; then
  [[ -f "$window" ]] || fail "no $(basename "$window")"
  check "$window" tvx-app-window console-data
fi

tar -tzf "$tarball" >"$tmp/sources"
grep -qx "talvox_apply_generator-$version/CMakeLists.txt" "$tmp/sources" ||
  fail "$(basename "$tarball") holds no talvox_apply_generator-$version/CMakeLists.txt"
echo "package-check: $(basename "$tarball"): $(wc -l <"$tmp/sources") entries"
