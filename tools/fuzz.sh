#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang into build-fuzz/ (or $TVX_FUZZ_BUILD_DIR) and
# runs each for a fixed time, SECONDS (default 20) each. Exits non-zero on the first
# finding; the input that caused it is left in build-fuzz/findings/.
# Each harness starts from its seeds in fuzz/corpus/<name>; what it learns goes to
# build-fuzz/corpus/<name>, so the committed seeds never change.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
"$root/tools/setup.sh"
build="${TVX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DTVX_FUZZ=ON -DTVX_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
names=(key_decoder edit2 run)
cmake --build "$build" -j"$(nproc)" --target "${names[@]/#/fuzz_}"
mkdir -p "$build/findings"
for name in "${names[@]}"; do
  mkdir -p "$build/corpus/$name"
  echo "fuzz_$name: ${seconds} s"
  # Paths are absolute: the whole-run harness changes directory for every input.
  if ! "$build/fuzz/fuzz_$name" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
      -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$name-" 2>"$build/fuzz_$name.log"; then
    tail -n 40 "$build/fuzz_$name.log" >&2
    echo "fuzz_$name: a finding, see $build/fuzz_$name.log and $build/findings/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done ' "$build/fuzz_$name.log" || true
done
