#!/bin/bash
# The headquarters' server under load: intake requests a second and their latency at 64
# connections on SQLite and on PostgreSQL (wrk posting distinct applications), then the
# review pages with 100,000 applications stored. Runs in temporary folders of its own.
# Usage: bench/hq.sh [build-dir] [seconds per run, default 10]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
secs=${2:-10}
cmake --build "$build" --target tvx-hq bench_hq_fill bench_hq_floor >/dev/null
hq="$build/hq/tvx-hq"
tmp=$(mktemp -d /tmp/tvx-hq-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

serve() {  # DB [option...] -> sets port, starts tvx-hq in the background
  "$hq" set intake_per_hour=999999999 --db="$1"
  # wrk's 64 connections all come from one address, over the cap of 32 a client may hold;
  # and each one it opens again after the server's 100th answer on it may come before the
  # old one has gone.
  "$hq" serve --listen=127.0.0.1:0 --db="$1" --site= --max-per-address=1000 "${@:2}" \
    >"$tmp/serve.out" 2>"$tmp/serve.err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q listening "$tmp/serve.out" && break; sleep 0.1; done
  port=$(sed -n 's/.*:\([0-9]*\)\/$/\1/p' "$tmp/serve.out")
  : >"$tmp/serve.out"
}
stop_last() {
  local p=${pids[-1]}
  kill "$p"; wait "$p" || true
  unset 'pids[-1]'
}
rps_of() { awk '/^Requests\/sec/ {print $2}' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# wrk's figures as one table row: requests a second, p50 and p99 latency, errors.
row() {  # label, wrk output file
  local rps p50 p99 bad
  rps=$(awk '/^Requests\/sec/ {print $2}' "$2")
  p50=$(awk '$1 == "50%" {print $2}' "$2")
  p99=$(awk '$1 == "99%" {print $2}' "$2")
  bad=$(awk '/Non-2xx/ {print $5}' "$2")
  echo "| $1 | ${rps} | ${p50} | ${p99} | ${bad:-0} |"
}

echo "| run | requests/s | p50 | p99 | non-2xx |"
echo "|---|---|---|---|---|"

# The workers run the handlers only; connections wait for them without holding one. 8 (the
# default) and 64 show what more handlers side by side buy.
for threads in 8 64; do
  serve "$tmp/intake-$threads.sqlite" --threads=$threads
  wrk -t4 -c64 -d"${secs}s" --latency -s "$here/hq_intake.lua" "http://127.0.0.1:$port" >"$tmp/wrk"
  row "intake, SQLite, 64 connections, --threads=$threads" "$tmp/wrk"
  intake_sqlite=$(rps_of "$tmp/wrk")
  stop_last
done

# The floor: the same HTTP library, each body inserted in a durable transaction of its own.
"$build/bench/bench_hq_floor" "$tmp/floor.sqlite" >"$tmp/floor.out" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$tmp/floor.out" && break; sleep 0.1; done
floor_port=$(awk '{print $3}' "$tmp/floor.out")
wrk -t4 -c64 -d"${secs}s" --latency -s "$here/hq_intake.lua" "http://127.0.0.1:$floor_port" >"$tmp/wrk"
row "floor: Beast + one durable SQLite insert per body, 64 connections" "$tmp/wrk"
floor_sqlite=$(rps_of "$tmp/wrk")
stop_last
ratios=("intake on SQLite at 64 connections / its floor: $(ratio "$intake_sqlite" "$floor_sqlite")")

# PostgreSQL as Debian installs it, on a socket of its own, run by the postgres user.
pgbin=/usr/lib/postgresql/15/bin
if [ -x "$pgbin/postgres" ]; then
  run_as=()
  if [ "$(id -u)" = 0 ]; then
    run_as=(setpriv --reuid=postgres --regid=postgres --clear-groups --)
    chown postgres: "$tmp"
  fi
  pgport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "${run_as[@]}" "$pgbin/initdb" -D "$tmp/pg" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >/dev/null
  "${run_as[@]}" "$pgbin/postgres" -D "$tmp/pg" -k "$tmp" -p "$pgport" -c listen_addresses= \
    -c max_connections=200 >"$tmp/pg.log" 2>&1 &
  pids+=($!)
  uri="postgresql:///postgres?host=$tmp&port=$pgport&user=postgres"
  for _ in $(seq 100); do "$pgbin/pg_ctl" status -D "$tmp/pg" >/dev/null 2>&1 && \
    "$hq" set intake_per_hour=1 --db="$uri" 2>/dev/null && break; sleep 0.2; done
  for threads in 8 64; do
    "$hq" set intake_per_hour=999999999 --db="$uri"
    serve "$uri" --threads=$threads
    wrk -t4 -c64 -d"${secs}s" --latency -s "$here/hq_intake.lua" "http://127.0.0.1:$port" >"$tmp/wrk"
    row "intake, PostgreSQL, 64 connections, --threads=$threads" "$tmp/wrk"
    intake_pg=$(rps_of "$tmp/wrk")
    stop_last
  done
  # pgbench's one-row insert at 64 clients, the body as large as an application's.
  "$pgbin/psql" -q "$uri" -c "CREATE TABLE IF NOT EXISTS bench_bodies (id bigserial PRIMARY KEY, body bytea)"
  echo "INSERT INTO bench_bodies (body) VALUES (convert_to(repeat('z', 600), 'UTF8'));" >"$tmp/insert.sql"
  "$pgbin/pgbench" -n -c 64 -j 4 -T "$secs" -f "$tmp/insert.sql" "$uri" >"$tmp/pgbench" 2>&1
  pgbench_tps=$(awk '/^tps = / {print $3; exit}' "$tmp/pgbench")
  echo "| pgbench, one-row insert, 64 clients | ${pgbench_tps} | | | |"
  ratios+=("intake on PostgreSQL at 64 connections / pgbench's insert: $(ratio "$intake_pg" "$pgbench_tps")")
else
  echo "| intake, PostgreSQL | skipped: no $pgbin/postgres | | | |"
fi

# The review pages over 100,000 stored applications, as a logged-in reviewer.
"$build/bench/bench_hq_fill" "$tmp/review.sqlite" 100000 >"$tmp/fill"
echo 'bench pass 1' | "$hq" adduser bench --db="$tmp/review.sqlite" >/dev/null
serve "$tmp/review.sqlite"
base="http://127.0.0.1:$port"
csrf=$(curl -s -c "$tmp/jar" "$base/hq/login" | sed -n 's/.*name="csrf" value="\([0-9a-f]*\)".*/\1/p')
curl -s -b "$tmp/jar" -c "$tmp/jar" -d "user=bench&password=bench+pass+1&csrf=$csrf" "$base/hq/login" >/dev/null
cookie="tvx_session=$(awk '$6 == "tvx_session" {print $7}' "$tmp/jar")"
# A page that is not the list (the login again) would make every figure below a lie.
code=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "$base/hq/")
[ "$code" = 200 ] || { echo "bench/hq.sh: the review list answered $code, not 200: not logged in" >&2; exit 1; }
# Page 1,000 of 50 a page is the one older than id 50,000 (the fill's ids run 1 to 100,000).
for page in "/hq/" "/hq/?before=50001" "/hq/?q=z9999" "/hq/?q=R976" "/hq/?state=new" \
  "/hq/applications/50000"; do
  wrk -t2 -c8 -d"${secs}s" --latency -H "Cookie: $cookie" "$base$page" >"$tmp/wrk"
  row "review $page, 100,000 stored, 8 connections" "$tmp/wrk"
  cp "$tmp/wrk" "$tmp/wrk-$(printf '%s' "$page" | tr -c 'a-z0-9' _)"
done
first=$(awk '$1 == "50%" {print $2}' "$tmp/wrk-_hq_")
deep=$(awk '$1 == "50%" {print $2}' "$tmp/wrk-_hq__before_50001")
ratios+=("p50 of page 1,000 / p50 of the first page: $(awk -v a="$deep" -v b="$first" '
  function ms(t) { if (t ~ /us$/) return t / 1000; if (t ~ /ms$/) return t + 0; return t * 1000 }
  BEGIN { printf "%.2f", ms(a) / ms(b) }')")
stop_last
echo
for r in "${ratios[@]}"; do echo "- $r"; done
echo
sed 's/^/fill: /' "$tmp/fill"
