#!/usr/bin/env bash
# Set up, build the program alone and start it in this terminal; arguments go to it
# (tools/run.sh --colors=256).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/build.sh" tvx-app >&2
exec "${TVX_BUILD_DIR:-$root/build}/tvx-app" "$@"
