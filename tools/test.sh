#!/usr/bin/env bash
# Set up, build and run the whole test suite. With CI set (and not "false" or "0"), a test
# that skips, or one left out for want of a tool, fails the run, naming what is missing:
# CI must not go green on tests that never ran.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/build.sh"
build="${TVX_BUILD_DIR:-$root/build}"
cd "$build"
case "${CI:-}" in
  "" | false | 0) exec ctest --output-on-failure -j"$(nproc)" "$@" ;;
esac

status=0
ctest --output-on-failure --no-tests=error -j"$(nproc)" "$@" | tee ctest.log || status=$?
# "Skipped" is what GoogleTest's GTEST_SKIP and the page tests' exit code 77 become.
mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' ctest.log)
mapfile -t left_out < <(cat tests-left-out.txt 2>/dev/null || true)
if ((${#skipped[@]} + ${#left_out[@]} == 0)); then
  exit "$status"
fi
# Each skipped test's reason, from its output: the line after GoogleTest's "Skipped", or the
# page tests' "skipped: ...".
declare -A reason=()
while IFS=$'\t' read -r name why; do
  reason[$name]=$why
done < <(awk '
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; next }
  prev ~ /: Skipped$/ && name != "" { print name "\t" $0 }
  /^skipped: / && name != "" { print name "\t" substr($0, 10) }
  { prev = $0 }' Testing/Temporary/LastTest.log 2>/dev/null)
{
  echo "test.sh: with CI set, every test must run; missing tools:"
  for name in "${skipped[@]}"; do
    echo "  skipped  $name: ${reason[$name]:-no reason given (see its output)}"
  done
  for line in "${left_out[@]}"; do
    echo "  not registered  $line"
  done
  echo "test.sh: install what is missing (tools/packages.txt lists it; tools/setup.sh installs it)"
} >&2
exit 1
