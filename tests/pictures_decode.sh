#!/usr/bin/env bash
# Another program reads the animated pictures of docs/: apngdis takes every frame that
# each file's animation control chunk counts, and the first frame is the picture's size.
#   tests/pictures_decode.sh DOCS_FOLDER
set -euo pipefail
docs="$1"
if ! command -v apngdis >/dev/null; then
  echo "skipped: apngdis (Debian package apngdis) is not installed"
  exit 77
fi
tmp="$(mktemp -d /tmp/tvx-pictures-decode-XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
status=0
for name in anim-menu anim-form anim-closing; do
  mkdir "$tmp/$name"
  # apngdis writes the frames beside the file it reads.
  cp "$docs/$name.png" "$tmp/$name/anim.png"
  # acTL follows the signature and IHDR: its frame count is at byte 41.
  want=$(od -An -tu4 --endian=big -j41 -N4 "$tmp/$name/anim.png" | tr -d ' ')
  if ! (cd "$tmp/$name" && apngdis anim.png frame >log 2>&1) ||
    ! grep -q "all done" "$tmp/$name/log"; then
    echo "$name.png: apngdis cannot read it:" >&2
    cat "$tmp/$name/log" >&2
    status=1
    continue
  fi
  shown=("$tmp/$name"/frame*.png)  # in frame order
  got=${#shown[@]}
  first="${shown[0]}"
  echo "$name.png: $got frames"
  if [[ "$got" != "$want" ]]; then
    echo "$name.png: apngdis reads $got frames, the file says $want" >&2
    status=1
  fi
  if [[ "$(file "$first")" != *"720 x 400"* ]]; then
    echo "$name.png: the first frame is not 720 x 400: $(file "$first")" >&2
    status=1
  fi
done
exit "$status"
