#!/usr/bin/env bash
# Builds the page into OUTDIR: index.html, page.js, page.css, favicon.svg, tvx-app.js and
# tvx-app.wasm, for any static file server. Needs Debian's emscripten and node-acorn
# (tools/setup.sh installs them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
out="${1:?usage: web/build.sh OUTDIR}"
build="${TVX_WEB_BUILD:-$root/build-web}"
font="${TVX_FONT:-/usr/share/consolefonts/default8x16.psf.gz}"
mkdir -p "$build" "$out"
build="$(cd "$build" && pwd)"
out="$(cd "$out" && pwd)"

# Emscripten's JavaScript optimizer finds acorn among Debian's node modules.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

# The font into a source file, by a tool built for this machine (the host build's
# tvx-font-embed when given, else compiled here on its own).
embed="${TVX_FONT_EMBED:-}"
if [[ -z "$embed" ]]; then
  embed="$build/tvx-font-embed"
  srcs=("$root/tools/tvx_font_embed.cpp" "$root/console/font.cpp" "$root/console/font_file.cpp"
        "$root/console/cp437.cpp")
  if [[ ! -x "$embed" ]] || [[ -n "$(find "${srcs[@]}" -newer "$embed")" ]]; then
    "${CXX:-c++}" -std=c++17 -O1 -I"$root" "${srcs[@]}" -lz -o "$embed"
  fi
fi
"$embed" "$build/font.cpp.new" "$font"
# Unchanged bytes keep their time, so the program is not compiled again for nothing.
if cmp -s "$build/font.cpp.new" "$build/font.cpp"; then rm "$build/font.cpp.new"; else mv "$build/font.cpp.new" "$build/font.cpp"; fi

if ! emcmake cmake -S "$root" -B "$build/cmake" -DCMAKE_BUILD_TYPE=Release \
    -DTVX_WERROR="${TVX_WERROR:-OFF}" -DTVX_WEB_FONT="$build/font.cpp" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
cmake --build "$build/cmake" -j"${TVX_JOBS:-4}" --target tvx-app-web

cp "$here/index.html" "$here/page.js" "$here/page.css" "$here/favicon.svg" "$here/access.js" \
   "$here/access.css" "$build/cmake/web/tvx-app.js" "$build/cmake/web/tvx-app.wasm" "$out/"
js=$(gzip -9 -c "$out/tvx-app.js" | wc -c)
wasm=$(gzip -9 -c "$out/tvx-app.wasm" | wc -c)
total=$(( (js + wasm + 1023) / 1024 ))
echo "web: $out: tvx-app.wasm + tvx-app.js = $total KB gzip-compressed ($wasm + $js bytes; limit 400 KB)"
if (( js + wasm > 400 * 1024 )); then
  echo "web: the page is over its 400 KB" >&2
  exit 1
fi
