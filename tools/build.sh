#!/usr/bin/env bash
# Set up the machine, then configure and build into build/ (or $TVX_BUILD_DIR): everything,
# or only the targets named (tools/build.sh tvx-app).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh"
build="${TVX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${TVX_BUILD_TYPE:-RelWithDebInfo}" ${TVX_CMAKE_ARGS:-} >/dev/null
targets=()
(($#)) && targets=(--target "$@")
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
