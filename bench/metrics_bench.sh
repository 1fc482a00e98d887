#!/usr/bin/env bash
# The operational counters' cost: FaCeva throughput of this build beside a
# build without them (the same source before the counters came), as a ratio.
#
#   bench/metrics_bench.sh BEFORE_VELMARIN [AFTER_VELMARIN]   (after: build/velmarin)
#
# wrk -t2 with CONNECTIONS (32) keep-alive connections, DURATION seconds per
# run (10), ROUNDS runs of each (5), the two executables alternating; the log
# is off in both so that only the request path is compared. Prints each run,
# the median of each, and after/before. Figures only; nothing asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
before=$(realpath "$1")
after=$(realpath "${2:-build/velmarin}")
duration=${DURATION:-10}
rounds=${ROUNDS:-5}
connections=${CONNECTIONS:-32}
port=${VELMARIN_BENCH_PORT:-18088}
work=$(mktemp -d /tmp/velmarin-metricsbench.XXXXXX)

pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# run NAME EXECUTABLE -> requests per second
run() {
  local folder="$work/$1"
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$2" "$folder/velmarin"
  VELMARIN_PORT=$port VELMARIN_LOG_LEVEL=off "$folder/velmarin" > "$folder/out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/root/Timestamp" && break
    sleep 0.1
  done
  wrk -t2 -c"$connections" -d"${duration}s" -s bench/faceva.lua "http://127.0.0.1:$port/root/FaCeva" |
    awk '/^RESULT/ { split($2,a,"="); print a[2] }'
  kill "$pid"
  wait "$pid" || true
  pid=""
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "wrk -t2 -c$connections, ${duration}s per run, $rounds rounds, before and after alternating, log off"
: > "$work/before.txt"
: > "$work/after.txt"
for round in $(seq "$rounds"); do
  b=$(run before "$before")
  a=$(run after "$after")
  echo "round $round: before $b req/s, after $a req/s"
  echo "$b" >> "$work/before.txt"
  echo "$a" >> "$work/after.txt"
done
b=$(median < "$work/before.txt")
a=$(median < "$work/after.txt")
awk -v a="$a" -v b="$b" 'BEGIN { printf "median before %.0f req/s, after %.0f req/s, after/before %.3f\n", b, a, a / b }'
