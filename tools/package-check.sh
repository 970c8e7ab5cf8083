#!/usr/bin/env bash
# CI: builds the packages into a temporary folder, has lintian check them (no error and no
# warning, pedantic), unpacks them with dpkg-deb and runs the packaged programs' --version;
# checks the Depends lines, the licence and changelogs in each, the service's files (its
# unit through systemd-analyze), the telnet service's units, the page's package, and the
# source tarball.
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
hq="$tmp/out/talvox-apply-generator-hq_${version}-0tvx1_${arch}.deb"
web="$tmp/out/talvox-apply-generator-web_${version}-0tvx1_all.deb"
tarball="$tmp/out/talvox_apply_generator-$version.tar.gz"
[[ -f "$app" ]] || fail "no $(basename "$app")"
[[ -f "$tarball" ]] || fail "no $(basename "$tarball")"
[[ -f "$web" ]] || fail "no $(basename "$web")"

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
# The service as the -hq package installs it.
service() {
  local into="$tmp/root-tvx-hq" conf=etc/tvx-hq/tvx-hq.conf
  local f
  for f in lib/systemd/system/tvx-hq.service usr/lib/sysusers.d/tvx-hq.conf "$conf"; do
    [[ -f "$into/$f" ]] || fail "$(basename "$hq"): no /$f"
  done
  grep -qx "/$conf" <(dpkg-deb --ctrl-tarfile "$hq" | tar -xO ./conffiles) ||
    fail "$(basename "$hq"): /$conf is not a conffile"
  grep -qx 'u tvx-hq - "TaLVoX headquarters" /var/lib/tvx-hq' "$into/usr/lib/sysusers.d/tvx-hq.conf" ||
    fail "the sysusers.d file makes no user tvx-hq"
  for f in postinst prerm postrm; do
    dpkg-deb --ctrl-tarfile "$hq" | tar -xO "./$f" >"$tmp/$f"
    sh -n "$tmp/$f" || fail "$f: not a shell script"
  done
  # The settings file changes nothing as shipped, and every line it shows is one tvx-hq takes.
  if grep -v '^#' "$into/$conf" | grep -q '[^[:space:]]'; then
    fail "/$conf sets something: $(grep -v '^#' "$into/$conf" | grep '[^[:space:]]')"
  fi
  sed -n 's/^#\([a-z-]*=\)/\1/p' "$into/$conf" >"$tmp/shown.conf"
  [[ $(wc -l <"$tmp/shown.conf") -ge 5 ]] || fail "/$conf shows fewer than five settings"
  "$into/usr/bin/tvx-hq" --config="$tmp/shown.conf" --db="$tmp/shown.sqlite" set intake_per_hour=20 ||
    fail "the packaged tvx-hq does not take the settings /$conf shows"
  # systemd-analyze on the unit as installed beside systemd's own units (Debian's systemd),
  # its man page where man finds it; a warning fails as an error does.
  local sys="$tmp/systemd-root"
  mkdir -p "$sys/lib/systemd"
  cp -a /lib/systemd/system "$sys/lib/systemd/"
  dpkg-deb -x "$hq" "$sys"
  MANPATH="$sys/usr/share/man" systemd-analyze verify --root="$sys" tvx-hq.service >"$tmp/verify" 2>&1 ||
    { cat "$tmp/verify" >&2; fail "systemd-analyze verify failed"; }
  [[ ! -s "$tmp/verify" ]] || { cat "$tmp/verify" >&2; fail "systemd-analyze verify warned"; }
  systemd-analyze security --offline=true --root="$sys" --threshold=20 tvx-hq.service \
    >"$tmp/security" 2>&1 || { cat "$tmp/security" >&2; fail "the unit's exposure is above 2.0"; }
  echo "package-check: tvx-hq.service: systemd-analyze verify clean;" \
    "$(grep -o 'exposure level for tvx-hq.service: .*' "$tmp/security")"
}

# The telnet service as the app's package installs it: its two units verified beside
# Debian's systemd units, the socket on port 2323 with a program for each caller, and
# nothing enabled (no maintainer script, no link under /etc).
telnet_units() {
  local into="$tmp/root-tvx-app" units=lib/systemd/system f
  for f in tvx-app-telnet.socket tvx-app-telnet@.service; do
    [[ -f "$into/$units/$f" ]] || fail "$(basename "$app"): no /$units/$f"
  done
  for f in ListenStream=2323 Accept=yes; do
    grep -qx "$f" "$into/$units/tvx-app-telnet.socket" || fail "tvx-app-telnet.socket: no $f"
  done
  grep -qx 'DynamicUser=yes' "$into/$units/tvx-app-telnet@.service" ||
    fail "tvx-app-telnet@.service: no DynamicUser=yes"
  [[ ! -e "$into/etc" ]] || fail "$(basename "$app") installs under /etc: $(find "$into/etc")"
  if dpkg-deb --ctrl-tarfile "$app" | tar -t | grep -qE '^\./(pre|post)(inst|rm)$'; then
    fail "$(basename "$app") has a maintainer script"
  fi
  local sys="$tmp/systemd-root-app"
  mkdir -p "$sys/lib/systemd"
  cp -a /lib/systemd/system "$sys/lib/systemd/"
  dpkg-deb -x "$app" "$sys"
  MANPATH="$sys/usr/share/man" systemd-analyze verify --root="$sys" tvx-app-telnet.socket \
    tvx-app-telnet@caller.service >"$tmp/verify-app" 2>&1 ||
    { cat "$tmp/verify-app" >&2; fail "systemd-analyze verify failed on the telnet units"; }
  [[ ! -s "$tmp/verify-app" ]] || { cat "$tmp/verify-app" >&2; fail "systemd-analyze verify warned"; }
  systemd-analyze security --offline=true --root="$sys" --threshold=10 tvx-app-telnet@caller.service \
    >"$tmp/security-app" 2>&1 || { cat "$tmp/security-app" >&2; fail "the caller's unit's exposure is above 1.0"; }
  echo "package-check: tvx-app-telnet.socket, tvx-app-telnet@.service: systemd-analyze verify clean;" \
    "$(grep -o 'exposure level for tvx-app-telnet@caller.service: .*' "$tmp/security-app")"
}

# The page's package: every file of the page, where the packaged tvx-hq looks for it.
web_check() {
  local into="$tmp/root-web" site=usr/share/talvox-apply-generator/web f
  [[ $(dpkg-deb -f "$web" Architecture) == all ]] || fail "$(basename "$web") is not Architecture: all"
  dpkg-deb -x "$web" "$into"
  for f in index.html page.js page.css favicon.svg access.js access.css hq-send.js \
           hq-config.json tvx-app.js tvx-app.wasm; do
    [[ -s "$into/$site/$f" ]] || fail "$(basename "$web"): no /$site/$f"
  done
  for f in copyright changelog.gz changelog.Debian.gz; do
    [[ -f "$into/usr/share/doc/talvox-apply-generator-web/$f" ]] || fail "$(basename "$web"): no $f"
  done
  grep -qx 'License: GPL-2' "$into/usr/share/doc/talvox-apply-generator-web/copyright" ||
    fail "$(basename "$web"): the copyright file does not name the font's licence"
  if [[ -x "$tmp/root-tvx-hq/usr/bin/tvx-hq" ]]; then
    local help
    help=$("$tmp/root-tvx-hq/usr/bin/tvx-hq" --help | tr -s ' \n' ' ')
    [[ "$help" == *"(default /$site)"* ]] || fail "the packaged tvx-hq does not look for the page in /$site"
    [[ $(dpkg-deb -f "$hq" Recommends) == *talvox-apply-generator-web* ]] ||
      fail "$(basename "$hq") does not recommend the page's package"
  fi
  echo "package-check: $(basename "$web"): $(find "$into/$site" -type f | wc -l) files in /$site"
}

debs=("$app" "$web")
[[ -f "$window" ]] && debs+=("$window")
[[ -f "$hq" ]] && debs+=("$hq")
# Info tags are shown, and docs/packaging.md says why those left stay.
lintian --pedantic --display-info --display-experimental --fail-on error,warning "${debs[@]}" \
  >"$tmp/lintian" 2>&1 || { cat "$tmp/lintian" >&2; fail "lintian found errors or warnings"; }
grep -v '^running with root privileges' "$tmp/lintian" || true
echo "package-check: lintian: no error, no warning in ${#debs[@]} packages"

check "$app" tvx-app libc6
[[ -f "$tmp/root-tvx-app/usr/share/doc/talvox-apply-generator/README.md" ]] || fail "no README"
telnet_units
# Where the window was built it has its package.
if grep -q '^TVX_WINDOW_BUILT:INTERNAL=ON' "$tmp/build/CMakeCache.txt"; then
  [[ -f "$window" ]] || fail "no $(basename "$window")"
  check "$window" tvx-app-window console-data
fi

# Likewise the headquarters' server.
if [[ -f "$tmp/build/hq/CMakeFiles/tvx-hq.dir/main.cpp.o" || -x "$tmp/build/hq/tvx-hq" ]]; then
  [[ -f "$hq" ]] || fail "no $(basename "$hq")"
  check "$hq" tvx-hq libsodium23
  service
fi
web_check

tar -tzf "$tarball" >"$tmp/sources"
grep -qx "talvox_apply_generator-$version/CMakeLists.txt" "$tmp/sources" ||
  fail "$(basename "$tarball") holds no talvox_apply_generator-$version/CMakeLists.txt"
echo "package-check: $(basename "$tarball"): $(wc -l <"$tmp/sources") entries"
