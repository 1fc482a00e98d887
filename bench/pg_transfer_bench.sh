#!/usr/bin/env bash
# Moving the tables between the data file and PostgreSQL: bench's data file
# of ROWS QXV rows (build/bench/datafile_bench, 1,000,000 by default, about
# 100 MB), written once by a memory server's Flush (PUT /root/Flush), then
# ROUNDS (3) times `velmarin --import` of that file into a throwaway cluster
# with fsync on and `velmarin --export` back. Prints each import's and
# export's time (wall clock, and the CPU of velmarin itself) and whether the
# exported file equals the Flush byte for byte; exits 1 when one does not.
#
#   bench/pg_transfer_bench.sh [path/to/velmarin]
set -euo pipefail
cd "$(dirname "$0")/.."
velmarin=$(realpath "${1:-build/velmarin}")
generator=build/bench/datafile_bench
rows=${ROWS:-1000000}
rounds=${ROUNDS:-3}
port=${VELMARIN_BENCH_PORT:-18098}
work=$(mktemp -d /tmp/velmarin-pg-transfer.XXXXXX)
cluster=$(mktemp -d /tmp/velmarin-pg.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  scripts/pg-cluster stop "$cluster"
  rm -rf "$work"
}
trap cleanup EXIT
eval "$(scripts/pg-cluster start "$cluster" durable)"

# The memory engine's Flush of the generated file: the bytes to match.
mkdir -p "$work/seed" "$work/memory/data"
"$generator" --rows "$rows" --dir "$work/seed" --keep >/dev/null 2>&1
cp "$velmarin" "$work/memory/velmarin"
cp "$work/seed/data.json" "$work/memory/data/data.json"
VELMARIN_PORT=$port VELMARIN_LOG_LEVEL=off "$work/memory/velmarin" >"$work/memory.txt" 2>&1 &
pid=$!
for _ in $(seq 600); do
  curl -s -o /dev/null "http://127.0.0.1:$port/root/Timestamp" && break
  sleep 0.1
done
curl -s -f -o /dev/null -X PUT "http://127.0.0.1:$port/root/Flush"
cp "$work/memory/data/data.json" "$work/flushed.json"
kill -TERM "$pid"
wait "$pid" || true
pid=

echo "nproc $(nproc); $rows QXV rows, data file $(stat -c %s "$work/flushed.json") bytes;" \
  "PostgreSQL $(psql -AtXc 'SHOW server_version') on a unix socket, fsync on"
export VELMARIN_STORE=postgres VELMARIN_PG="$VELMARIN_TEST_PG" VELMARIN_PG_SCHEMA=transfer
failed=0
TIMEFORMAT='%R s (velmarin CPU %U s user, %S s system)'
for round in $(seq "$rounds"); do
  echo "--- round $round (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  rm -f "$work/exported.json"
  printf 'import  '
  { time "$velmarin" --import "$work/flushed.json" >"$work/import.txt" 2>&1; } 2>&1
  printf 'export  '
  { time "$velmarin" --export "$work/exported.json" >"$work/export.txt" 2>&1; } 2>&1
  if cmp -s "$work/flushed.json" "$work/exported.json"; then
    echo "export  equals the Flush byte for byte ($(stat -c %s "$work/exported.json") bytes)"
  else
    echo "export  DIFFERS from the Flush: $(cmp "$work/flushed.json" "$work/exported.json" 2>&1 | head -n 1)"
    failed=1
  fi
done
exit "$failed"
