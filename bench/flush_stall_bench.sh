#!/usr/bin/env bash
# Writes while Flushes run: a data file of ROWS QXV rows (1,000,000 by
# default, about 100 MB), the server in `journal` mode, CLIENTS writers
# (16) posting rows for SECONDS (20) while a PUT /root/Flush goes every
# FLUSH_EVERY seconds (2). Prints, per server, the latencies of the writes
# that overlapped a Flush and of the others, the Flushes' times and the
# resident memory (build/bench/flush_stall_bench). ROUNDS (2) rounds of
# each server, alternating, as the machine may be shared. Figures only.
#
#   bench/flush_stall_bench.sh [path/to/velmarin] [path/to/baseline/velmarin]
set -euo pipefail
cd "$(dirname "$0")/.."
velmarin=$(realpath "${1:-build/velmarin}")
baseline=${2:-}
driver=build/bench/flush_stall_bench
generator=build/bench/datafile_bench
rows=${ROWS:-1000000}
clients=${CLIENTS:-16}
seconds=${SECONDS_PER_RUN:-20}
flush_every=${FLUSH_EVERY:-2}
rounds=${ROUNDS:-2}
port=${VELMARIN_BENCH_PORT:-18097}
work=$(mktemp -d /tmp/velmarin-flush-bench.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/seed"
"$generator" --rows "$rows" --dir "$work/seed" --keep > "$work/generate.txt"
echo "nproc $(nproc); $rows QXV rows, data.json $(stat -c %s "$work/seed/data.json") bytes; $clients writers, journal mode"
cp "$velmarin" "$work/velmarin"
names=(new)
if [ -n "$baseline" ]; then cp "$(realpath "$baseline")" "$work/velmarin-base"; names=(base new); fi

for round in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    program="$work/velmarin"
    [ "$name" = base ] && program="$work/velmarin-base"
    rm -rf "$work/data" "$work/log"
    mkdir -p "$work/data"
    cp "$work/seed/data.json" "$work/data/data.json"
    VELMARIN_PORT=$port VELMARIN_LOG_LEVEL=off VELMARIN_DURABILITY=journal "$program" > "$work/out.txt" 2>&1 &
    pid=$!
    for _ in $(seq 600); do
      curl -s -o /dev/null "http://127.0.0.1:$port/root/Timestamp" && break
      sleep 0.1
    done
    echo "--- $name, round $round (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    "$driver" --port "$port" --pid "$pid" --clients "$clients" --seconds "$seconds" --flush-every "$flush_every"
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
  done
done
