#!/usr/bin/env bash
# The animated pictures of docs/ are what the tree makes: made twice they are the same
# bytes, those are the committed ones, and each is at most 2 MB.
#   tests/pictures_check.sh TVX_SHOT DOCS_FOLDER
set -euo pipefail
shot="$1"
docs="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tmp="$(mktemp -d /tmp/tvx-pictures-check-XXXXXX)"
trap 'rm -rf "$tmp"' EXIT

TVX_SHOT="$shot" "$root/tools/pictures.sh" "$tmp/again" >"$tmp/again.log" 2>&1 &
again=$!
TVX_SHOT="$shot" "$root/tools/pictures.sh" "$tmp/made" >"$tmp/made.log" 2>&1 || {
  cat "$tmp/made.log" >&2
  exit 1
}
wait "$again" || {
  cat "$tmp/again.log" >&2
  exit 1
}
cat "$tmp/made.log"

status=0
names=(anim-menu anim-form anim-closing)
for name in "${names[@]}"; do
  made="$tmp/made/$name.png"
  if ! cmp -s "$made" "$tmp/again/$name.png"; then
    echo "$name.png: two makings of it differ" >&2
    status=1
  fi
  size=$(stat -c %s "$made")
  if ((size > 2 * 1024 * 1024)); then
    echo "$name.png: $size bytes, more than 2 MB" >&2
    status=1
  fi
  if ! cmp -s "$made" "$docs/$name.png"; then
    echo "docs/$name.png is not what the tree makes now; tools/pictures.sh makes it anew" >&2
    status=1
  fi
done
exit "$status"
