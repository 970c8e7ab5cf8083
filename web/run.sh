#!/usr/bin/env bash
# Sets up, builds the page and serves it on http://127.0.0.1:8000/ until Ctrl-C.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$(dirname "$here")/build-web/site}"
"$(dirname "$here")/tools/setup.sh"
"$here/build.sh" "$out"
cd "$out"
echo "web: http://127.0.0.1:8000/"
exec python3 -m http.server 8000 --bind 127.0.0.1
