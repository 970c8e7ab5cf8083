#!/usr/bin/env bash
# Sets up, builds the page into build-web/site and serves it on http://127.0.0.1:PORT/
# (8000 unless given) until Ctrl-C: HTTP/1.1, gzip, cache headers (web/serve.py).
set -euo pipefail
port="${1:-8000}"
if [[ $# -gt 1 || ! "$port" =~ ^[0-9]{1,5}$ ]] || ((10#$port < 1 || 10#$port > 65535)); then
  echo "usage: web/run.sh [PORT]   (a port from 1 to 65535; 8000 unless given)" >&2
  exit 2
fi
port=$((10#$port))
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$(dirname "$here")/build-web/site"
"$(dirname "$here")/tools/setup.sh"
"$here/build.sh" "$out"
exec python3 "$here/serve.py" "$out" "$port"
