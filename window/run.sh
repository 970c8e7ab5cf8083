#!/usr/bin/env bash
# Set up, build the window program alone and start it; arguments go to it
# (window/run.sh --scale=3).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/build.sh" tvx-app-window >&2
exec "${TVX_BUILD_DIR:-$root/build}/window/tvx-app-window" "$@"
