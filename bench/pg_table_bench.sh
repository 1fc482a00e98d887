#!/usr/bin/env bash
# The tables on both engines: GET /root/QXV/<random ID> and POST /root/QXV
# at 1, 16 and 64 keep-alive clients (CLIENTS), against Velmarin on the
# memory engine (journal durability, the default) and on PostgreSQL (a
# throwaway cluster with fsync on, synchronous commit), both holding bench's
# data file of ROWS QXV rows (build/bench/datafile_bench, 1,000,000 by
# default; PostgreSQL's through --import). wrk (bench/scaling.lua) runs
# on the CPUs above SERVER_CPUS (0-7), where Velmarin and the cluster run;
# DURATION (5) seconds a run, ROUNDS (3) rounds with the engines
# alternating; medians, and the ratio to the memory engine as the median
# of each round's ratio (the two engines measured one after the other, so
# that a load on the shared machine weighs on both). CPU per request: utime + stime of every thread of
# Velmarin, and of the cluster's postmaster and its children, over the run,
# divided by the requests wrk counted. Figures only; nothing asserted.
#
#   bench/pg_table_bench.sh [path/to/velmarin]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
velmarin=$(realpath "${1:-build/velmarin}")
generator=build/bench/datafile_bench
rows=${ROWS:-1000000}
duration=${DURATION:-5}
rounds=${ROUNDS:-3}
clients_list=${CLIENTS:-"1 16 64"}
server_cpus=${SERVER_CPUS:-0-7}
ncpu=$(nproc)
load_cpus=${LOAD_CPUS:-$((${server_cpus#*-} + 1))-$((ncpu - 1))}
port=${VELMARIN_BENCH_PORT:-18190}
work=$(mktemp -d /tmp/velmarin-pg-table.XXXXXX)
cluster=$(mktemp -d /tmp/velmarin-pg.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  scripts/pg-cluster stop "$cluster"
  rm -rf "$work"
}
trap cleanup EXIT
eval "$(scripts/pg-cluster start "$cluster" durable)"
postmaster=$(head -n 1 "$cluster/data/postmaster.pid")
# The cluster's processes and the backends it forks later share the servers' CPUs.
for pid in "$postmaster" $(pgrep -P "$postmaster"); do taskset -a -p -c "$server_cpus" "$pid" >/dev/null; done


mkdir -p "$work/seed"
"$generator" --rows "$rows" --dir "$work/seed" --keep >/dev/null 2>&1
export VELMARIN_PG="$VELMARIN_TEST_PG" VELMARIN_PG_SCHEMA=bench
# Sixteen readers: with four, sixteen clients queue for a connection while the CPUs idle.
export VELMARIN_PG_POOL=${VELMARIN_PG_POOL:-16}
VELMARIN_STORE=postgres "$velmarin" --import "$work/seed/data.json" >/dev/null 2>&1

declare -A port_of pid_of
start() {  # ENGINE
  local engine=$1 d="$work/$1"
  mkdir -p "$d/data"
  cp "$velmarin" "$d/velmarin"
  local store=memory
  if [ "$engine" = memory ]; then cp "$work/seed/data.json" "$d/data/data.json"; else store=postgres; fi
  port=$((port + 1))
  VELMARIN_PORT=$port VELMARIN_STORE=$store VELMARIN_UPLOAD_PATH="$d/up.pdf" \
    taskset -c "$server_cpus" "$d/velmarin" >"$d/out.txt" 2>&1 &
  pid_of[$engine]=$!
  pids+=($!)
  port_of[$engine]=$port
  for _ in $(seq 600); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/root/QXV/$rows")" = 200 ] && return 0
    sleep 0.1
  done
  echo "$engine: no row $rows at port $port" >&2
  cat "$d/out.txt" >&2
  exit 1
}
start memory
start postgres

# measure ENGINE get|post CLIENTS -> "rps p99_ms velmarin_us postgres_us errors"
measure() {
  local engine=$1 kind=$2 clients=$3 method=GET body= ids=$rows threads
  if [ "$kind" = post ]; then method=POST body='{"Ident":"bench","Kind":1}' ids=0; fi
  threads=$((clients < 4 ? clients : 4))
  local before after pg_before pg_after out
  before=$(family_ticks "${pid_of[$engine]}")
  pg_before=$(family_ticks "$postmaster")
  out=$(BENCH_METHOD=$method BENCH_BODY=$body BENCH_IDS=$ids \
    taskset -c "$load_cpus" wrk -t"$threads" -c"$clients" -d"${duration}s" --timeout 10s \
    -s bench/scaling.lua "http://127.0.0.1:${port_of[$engine]}/root/QXV" | grep '^SCALING')
  after=$(family_ticks "${pid_of[$engine]}")
  pg_after=$(family_ticks "$postmaster")
  [ "$engine" = memory ] && pg_after=$pg_before  # the idle cluster is not the memory engine's
  echo "$out" | awk -v t=$(((after - before) * tick_us)) -v p=$(((pg_after - pg_before) * tick_us)) '{
    for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    n = v["requests"] > 0 ? v["requests"] : 1
    printf "%.0f %.2f %.1f %.1f %d\n", v["rps"], v["p99_us"] / 1000, t / n, p / n, v["errors"] }'
}

echo "nproc=$ncpu; QXV of $rows rows; VELMARIN_PG_POOL=$VELMARIN_PG_POOL; servers on CPUs $server_cpus, wrk on $load_cpus;" \
  "PostgreSQL $(psql -AtXc 'SHOW server_version' | cut -d' ' -f1) fsync on, unix socket; ${duration}s x $rounds rounds, medians"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  engines="memory postgres"
  [ $((r % 2)) -eq 0 ] && engines="postgres memory"
  for kind in get post; do
    for clients in $clients_list; do
      for engine in $engines; do
        result=$(measure "$engine" "$kind" "$clients")
        echo "$result" >>"$work/$engine.$kind.$clients"
        echo "round $r $engine $kind $clients clients: $result" >&2
      done
    done
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { cut -d' ' -f"$2" "$1" | sort -g | sed -n "$((($(wc -l <"$1") + 1) / 2))p"; }
echo
echo "| request | clients | engine | req/s | ratio to memory | p99 ms | Velmarin CPU us/req | PostgreSQL CPU us/req | errors |"
echo "|---|---:|---|---:|---:|---:|---:|---:|---:|"
for kind in get post; do
  label="GET /root/QXV/<ID>"
  [ "$kind" = post ] && label="POST /root/QXV"
  for clients in $clients_list; do
    paste -d' ' "$work/memory.$kind.$clients" "$work/postgres.$kind.$clients" |
      awk '{ printf "%.2f\n", ($1 > 0 ? $6 / $1 : 0) }' >"$work/ratio.$kind.$clients"
    for engine in memory postgres; do
      f="$work/$engine.$kind.$clients"
      ratio=1.00
      [ "$engine" = postgres ] && ratio=$(median "$work/ratio.$kind.$clients" 1)
      printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$label" "$clients" "$engine" "$(median "$f" 1)" \
        "$ratio" "$(median "$f" 2)" "$(median "$f" 3)" "$(median "$f" 4)" "$(median "$f" 5)"
    done
  done
done
