#!/usr/bin/env bash
# The animated pictures of docs/, made by tvx-shot from headless runs on the virtual clock,
# frame for frame at the machine's 70 Hz: the start-up fade into the menu with the title
# moving, the coder form's sweeps and its page rolling up, the closing prompt blinking.
# The same tree always gives the same bytes.
#   tools/pictures.sh [FOLDER]   writes anim-*.png into FOLDER (default docs/)
# With TVX_SHOT set, that tvx-shot is used as it is; otherwise it is built first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/docs}"
shot="${TVX_SHOT:-}"
if [[ -z "$shot" ]]; then
  "$root/tools/build.sh" tvx-shot >/dev/null
  shot="${TVX_BUILD_DIR:-$root/build}/tools/tvx-shot"
fi
shot="$(cd "$(dirname "$shot")" && pwd)/$(basename "$shot")"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
# The form's run writes its application file into the current folder.
work="$(mktemp -d /tmp/tvx-pictures-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

personal='NiGHTSHaDe\rNSH\rJon Doe\rnone yet\r-\r07\r03\r76\r+1 555 0199\r+1 555 0142\r'
personal+='12 Sample Street\rnshade@example.net\rFidoNet 2:555/99\rSpringfield, USA\r3\r'

# From just before the menu fades in, through four turns of the title.
"$shot" --from 800 --to 4800 "$out/anim-menu.png"
# The coder form once faded in: its labels swept in, the page typed at a brisk pace,
# rolled up for page two and its labels swept in; then the sysop question waits.
"$shot" --keys "{down}\r$personal" --pace 60 --key-at 60000 n \
  --from 3650 --to 19500 "$out/anim-form.png"
# The coder closing screen once faded in: four turns of the prompt's colours.
"$shot" --keys "{down}\r${personal}n5\r \r\r\ry" --key-at 60000 x \
  --from 14849 --to 15809 "$out/anim-closing.png"
