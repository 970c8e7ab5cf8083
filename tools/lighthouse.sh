#!/usr/bin/env bash
# Lighthouse's scores of the page, by hand (not a test): builds and serves the page with
# web/run.sh on PORT (8010 unless given), audits it in Debian's Chromium and prints the
# accessibility and best-practices scores, with any audit that fails. Lighthouse is the
# page tests' own (web/tests/package-lock.json), which web/run.sh's setup installs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
port="${1:-8010}"
"$root/web/tests/setup"
out="$(mktemp -d)"
"$root/web/run.sh" "$port" >"$out/serve.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$out"' EXIT
url="http://127.0.0.1:$port/"
for _ in $(seq 600); do
  curl -fs -o /dev/null "$url" && break
  kill -0 "$server" 2>/dev/null || { cat "$out/serve.log" >&2; exit 1; }
  sleep 0.5
done
flags="--headless"
# Chromium will not start as root without it; nobody else needs it.
[[ $(id -u) -eq 0 ]] && flags="$flags --no-sandbox"
CHROME_PATH="${CHROME_PATH:-$(command -v chromium)}" "$root/web/tests/node_modules/.bin/lighthouse" "$url" \
  --only-categories=accessibility,best-practices --chrome-flags="$flags" \
  --no-enable-error-reporting --output=json --output-path="$out/report.json" --quiet
node -e '
  const r = require(process.argv[1]);
  console.log("lighthouse " + r.lighthouseVersion + ", " + r.finalDisplayedUrl);
  for (const c of Object.values(r.categories)) {
    console.log(c.title + ": " + Math.round(c.score * 100));
    for (const a of c.auditRefs.map((x) => r.audits[x.id]))
      if (a.score !== null && a.score < 1 && a.scoreDisplayMode !== "informative")
        console.log("  fails: " + a.id + " (" + a.title + ")");
  }' "$out/report.json"
