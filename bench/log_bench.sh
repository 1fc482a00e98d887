#!/usr/bin/env bash
# The diagnostic log's cost: FaCeva throughput with the log at verbose beside
# the same run with the log off, as a ratio, and the log bytes written per
# request.
#
#   bench/log_bench.sh [path/to/velmarin]     (default: build/velmarin)
#
# wrk -t2 with CONNECTIONS (32) keep-alive connections, DURATION seconds per
# run (10), the best of ROUNDS runs (3), the two settings alternating. Each
# setting runs its own copy of the executable in its own folder, so the
# verbose one writes its log there. Figures only; nothing asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
velmarin=$(realpath "${1:-build/velmarin}")
duration=${DURATION:-10}
rounds=${ROUNDS:-3}
connections=${CONNECTIONS:-32}
port=${VELMARIN_BENCH_PORT:-18087}
work=$(mktemp -d /tmp/velmarin-logbench.XXXXXX)

pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# run LEVEL -> "rps requests log_bytes"
run() {
  local level=$1 folder="$work/$1"
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$velmarin" "$folder/velmarin"
  VELMARIN_PORT=$port VELMARIN_LOG_LEVEL=$level "$folder/velmarin" > "$folder/out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/root/Timestamp" && break
    sleep 0.1
  done
  local before=0
  if ls "$folder"/log/*.log > /dev/null 2>&1; then before=$(cat "$folder"/log/*.log | wc -c); fi
  local result
  result=$(wrk -t2 -c"$connections" -d"${duration}s" -s bench/faceva.lua "http://127.0.0.1:$port/root/FaCeva" |
    awk '/^RESULT/ { split($2,a,"="); split($5,b,"="); print a[2], b[2] }')
  kill "$pid"
  wait "$pid" || true
  pid=""
  local after=0
  if ls "$folder"/log/*.log > /dev/null 2>&1; then after=$(cat "$folder"/log/*.log | wc -c); fi
  echo "$result $((after - before))"
}

echo "wrk -t2 -c$connections, ${duration}s per run, best of $rounds, log off and verbose alternating"
off_best="0 0 0"; verbose_best="0 0 0"
for _ in $(seq "$rounds"); do
  line=$(run off)
  if [ "${line%% *}" -gt "${off_best%% *}" ]; then off_best=$line; fi
  line=$(run verbose)
  if [ "${line%% *}" -gt "${verbose_best%% *}" ]; then verbose_best=$line; fi
done
read -r off_rps off_requests off_bytes <<< "$off_best"
read -r v_rps v_requests v_bytes <<< "$verbose_best"
printf '%-10s %10s %12s %14s\n' level req/s requests log_bytes
printf '%-10s %10s %12s %14s\n' off "$off_rps" "$off_requests" "$off_bytes"
printf '%-10s %10s %12s %14s\n' verbose "$v_rps" "$v_requests" "$v_bytes"
awk -v v="$v_rps" -v o="$off_rps" -v b="$v_bytes" -v r="$v_requests" 'BEGIN {
  printf "verbose/off throughput ratio: %.3f (cost %.1f%%)\n", v / o, 100 * (1 - v / o);
  printf "log bytes per request at verbose: %.1f\n", b / r }'
