#!/usr/bin/env bash
# Builds the page into OUTDIR: index.html, page.js, page.css, favicon.svg, tvx-app.js and
# tvx-app.wasm, each asked for with its version, for any static file server. Needs Debian's
# emscripten and node-acorn (tools/setup.sh installs them).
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
   "$here/access.css" "$here/hq-send.js" "$here/hq-config.json" "$build/cmake/web/tvx-app.js" "$build/cmake/web/tvx-app.wasm" "$out/"

# Each script, style and the program asked for as NAME?v=HASH (the first ten hex digits of its
# contents' sha256), which a server may let browsers keep for good: a new build is a new
# address. The names stay, for servers and packages that look for them; index.html, named by
# the address, and hq-config.json, which a server may answer itself, are asked for plainly.
version() { sha256sum "$out/$1" | cut -c1-10; }
if [[ $(grep -c 'wasmBinaryFile="tvx-app.wasm"' "$out/tvx-app.js") != 1 ]]; then
  echo "web: tvx-app.js does not name tvx-app.wasm where it was looked for" >&2
  exit 1
fi
sed -i "s/wasmBinaryFile=\"tvx-app.wasm\"/wasmBinaryFile=\"tvx-app.wasm?v=$(version tvx-app.wasm)\"/" "$out/tvx-app.js"
for name in page.css access.css page.js access.js hq-send.js tvx-app.js; do
  if [[ $(grep -c "=\"${name//./\\.}\"" "$out/index.html") != 1 ]]; then
    echo "web: index.html does not name $name once" >&2
    exit 1
  fi
  sed -i "s/=\"${name//./\\.}\"/=\"$name?v=$(version "$name")\"/" "$out/index.html"
done

js=$(gzip -9 -c "$out/tvx-app.js" | wc -c)
wasm=$(gzip -9 -c "$out/tvx-app.wasm" | wc -c)
total=$(( (js + wasm + 1023) / 1024 ))
echo "web: $out: tvx-app.wasm + tvx-app.js = $total KB gzip-compressed ($wasm + $js bytes; limit 400 KB)"
if (( js + wasm > 400 * 1024 )); then
  echo "web: the page is over its 400 KB" >&2
  exit 1
fi
