#!/usr/bin/env bash
# Set up, build and start the program in a window.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/build.sh" >&2
exec "${TVX_BUILD_DIR:-$root/build}/window/tvx-app-window"
