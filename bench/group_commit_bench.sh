#!/usr/bin/env bash
# Durable POST /root/QXV on the PostgreSQL engine, one instance, at 1, 16
# and 128 clients: requests per second, mean and p99 latency, the server's
# CPU per request, and the commit groups it made (from /metrics: writes
# per transaction). PostgreSQL runs as a throwaway cluster of this script's
# own with fsync on (the tests' cluster has it off), on the same machine.
# Figures only; nothing asserted.
#
#   bench/group_commit_bench.sh [path/to/velmarin]
#   DURATION=5 (seconds per run), CLIENTS="1 16 128" (the client counts)
#   BASELINE=path/to/other/velmarin: runs too, right before this one's at
#   each client count, as "base".
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
velmarin=$(realpath "${1:-build/velmarin}")
duration=${DURATION:-5}
port=${VELMARIN_BENCH_PORT:-18097}
work=$(mktemp -d /tmp/velmarin-group-bench.XXXXXX)
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
as_owner=()
if [ "$(id -u)" -eq 0 ]; then as_owner=(runuser -u postgres --); fi
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  "${as_owner[@]}" "$bin/pg_ctl" -D "$work/pg/data" -m immediate -w -s stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"
mkdir -p "$work/pg"
[ "$(id -u)" -eq 0 ] && chown postgres "$work/pg"
"${as_owner[@]}" "$bin/initdb" -D "$work/pg/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
"${as_owner[@]}" "$bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -s \
  -o "-c listen_addresses='' -c unix_socket_directories='$work/pg' -c fsync=on -c max_connections=100" start
cp "$velmarin" "$work/velmarin"
if [ -n "${BASELINE:-}" ]; then cp "$(realpath "$BASELINE")" "$work/velmarin-base"; fi
cat > "$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"Ident":"bench","Kind":1}'
wrk.headers["Content-Type"] = "application/json"
LUA

metric() { awk -v name="$1" '$1 == name {print $2}' "$work/metrics.txt" | head -n 1; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); nproc $(nproc)"
printf '%-8s %7s %10s %10s %10s %12s %14s\n' binary clients "req/s" "mean ms" "p99 ms" "CPU us/req" "writes/group"
ticks=$(getconf CLK_TCK)
run=0
for clients in ${CLIENTS:-1 16 128}; do
  threads=$(( clients < 2 ? 1 : 4 ))
  for which in ${BASELINE:+base} this; do
    run=$((run + 1))
    program="$work/velmarin"
    [ "$which" = base ] && program="$work/velmarin-base"
    rm -rf "$work/data" "$work/log"
    VELMARIN_PORT=$port VELMARIN_LOG_LEVEL=off VELMARIN_STORE=postgres VELMARIN_PG_SCHEMA="bench$run" \
      VELMARIN_PG="host=$work/pg port=5432 user=postgres dbname=postgres" "$program" > "$work/out.txt" 2>&1 &
    pid=$!
    wait_answer "http://127.0.0.1:$port/root/Timestamp"
    wrk -t"$threads" -c"$clients" -d"${duration}s" --latency -s "$work/post.lua" \
      "http://127.0.0.1:$port/root/QXV" > "$work/wrk.txt"
    cpu_ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    curl -s "http://127.0.0.1:$port/metrics" > "$work/metrics.txt" || true
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
    rate=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
    to_ms='{v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; printf "%.2f", v; exit}'
    p99=$(awk '$1 == "99%" '"$to_ms" "$work/wrk.txt")
    mean=$(awk '$1 == "Latency" '"$to_ms" "$work/wrk.txt")
    errors=$(awk '/Non-2xx/ {print $5}' "$work/wrk.txt")
    groups=$(metric velmarin_pg_commit_groups_total)
    writes=$(metric velmarin_pg_writes_per_commit_group_sum)
    per_group=$(awk -v g="${groups:-0}" -v w="${writes:-0}" 'BEGIN {if (g > 0) printf "%.1f", w / g; else print "-"}')
    cpu=$(awk -v t="$cpu_ticks" -v hz="$ticks" -v r="$rate" -v d="$duration" \
      'BEGIN {if (r > 0) printf "%.1f", t / hz * 1e6 / (r * d); else print "-"}')
    printf '%-8s %7s %10s %10s %10s %12s %14s%s\n' "$which" "$clients" "$rate" "$mean" "$p99" "$cpu" "$per_group" \
      "${errors:+  ($errors non-2xx)}"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
