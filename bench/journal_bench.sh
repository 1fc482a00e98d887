#!/usr/bin/env bash
# POST /root/QXV throughput and p99 latency with 1, 16 and 128 clients, in
# `journal` and `flush` mode side by side (each run on a fresh data folder),
# with the journal's fdatasyncs per second and records per sync (from the
# figures Velmarin prints at stop); then the same inserts in SQLite (WAL,
# synchronous=FULL, one row per transaction) and the latency of one
# fdatasync, on the same disk. Figures only; nothing asserted. Last, the
# aims set for the journal, from this run's own figures: journal mode at
# least 0.8x flush mode's rate at 128 clients, and at 16 clients a mean
# write latency no more than flush mode's plus 1.5 median fdatasyncs (a
# write acknowledged only once on disk waits about one sync more). The
# journal's own syncs (its write and fdatasync, as the server timed them
# under the load) are printed too: median and 99th percentile per run.
# CPU per request is the server's user + system time over its requests;
# the load average is printed first and last (the machine may be shared).
#
#   bench/journal_bench.sh [path/to/velmarin] [path/to/sqlite_reference]
#   DURATION=5 (seconds per run)
#   BASELINE=path/to/other/velmarin: its `journal` mode runs too, right
#   before this one's at each client count, as "base".
#   CLIENTS="1 16 128" (the client counts; the aims need 16 and 128)
#   COUNTS=1: perf counts the server's system calls during each run and
#   prints them per request (futex: lock and wake-up hand-offs; write:
#   mostly eventfd wake-ups of a poller; nanosleep: pauses; pwrite64 and
#   fdatasync: the journal's syncs; context switches). Needs perf and
#   the tracepoints (root).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
velmarin=$(realpath "${1:-build/velmarin}")
reference=${2:-build/bench/sqlite_reference}
duration=${DURATION:-5}
client_counts=${CLIENTS:-1 16 128}
counted=(syscalls:sys_enter_futex syscalls:sys_enter_write syscalls:sys_enter_clock_nanosleep
  syscalls:sys_enter_pwrite64 syscalls:sys_enter_fdatasync syscalls:sys_enter_epoll_wait context-switches)
port=${VELMARIN_BENCH_PORT:-18095}
work=$(mktemp -d /tmp/velmarin-journal-bench.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cp "$velmarin" "$work/velmarin"
if [ -n "${BASELINE:-}" ]; then cp "$(realpath "$BASELINE")" "$work/velmarin-base"; fi
cat > "$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"Ident":"bench","Kind":1}'
wrk.headers["Content-Type"] = "application/json"
LUA

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %7s %10s %10s %10s %12s %14s %12s %16s\n' mode clients "req/s" "mean ms" "p99 ms" "syncs/s" "records/sync" "CPU us/req" "sync p50/p99 us"
declare -A rates means sync_medians
counts_table=()
ticks=$(getconf CLK_TCK)
for clients in $client_counts; do
  threads=$(( clients < 2 ? 1 : 2 ))
  for mode in ${BASELINE:+base} journal flush; do
    rm -rf "$work/data" "$work/log"
    program="$work/velmarin" durability=$mode
    if [ "$mode" = base ]; then program="$work/velmarin-base" durability=journal; fi
    VELMARIN_PORT=$port VELMARIN_LOG_LEVEL=off VELMARIN_DURABILITY=$durability "$program" > "$work/out.txt" 2>&1 &
    pid=$!
    wait_answer "http://127.0.0.1:$port/root/Timestamp"
    counter=
    if [ -n "${COUNTS:-}" ]; then
      perf stat -x, -o "$work/counts.txt" $(printf -- '-e %s ' "${counted[@]}") -p "$pid" 2>/dev/null &
      counter=$!
    fi
    wrk -t"$threads" -c"$clients" -d"${duration}s" --latency -s "$work/post.lua" \
      "http://127.0.0.1:$port/root/QXV" > "$work/wrk.txt"
    if [ -n "$counter" ]; then kill -INT "$counter"; wait "$counter" || true; fi
    cpu_ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
    rate=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
    p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; printf "%.2f", v}' "$work/wrk.txt")
    errors=$(awk '/Non-2xx/ {print $5}' "$work/wrk.txt")
    mean=$(awk '$1 == "Latency" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; printf "%.3f", v; exit}' "$work/wrk.txt")
    rates[$mode,$clients]=$rate
    means[$mode,$clients]=$mean
    syncs=- per_sync=- sync_times=-
    line=$(grep -o 'journal: [0-9]* records in [0-9]* syncs ([0-9.]* records per sync)' "$work/out.txt" || true)
    if [ -n "$line" ]; then
      syncs=$(echo "$line" | awk -v d="$duration" '{printf "%.0f", $5 / d}')
      per_sync=$(echo "$line" | sed 's/.*(\([0-9.]*\) records per sync)/\1/')
    fi
    times=$(grep -o 'fdatasync p50 [0-9]* us p90 [0-9]* us p99 [0-9]* us' "$work/out.txt" || true)
    if [ -n "$times" ]; then
      sync_medians[$mode,$clients]=$(echo "$times" | awk '{print $3}')
      sync_times=$(echo "$times" | awk '{print $3 "/" $9}')
    fi
    cpu=$(awk -v t="$cpu_ticks" -v hz="$ticks" -v r="$rate" -v d="$duration" \
      'BEGIN {if (r > 0) printf "%.1f", t / hz * 1e6 / (r * d); else print "-"}')
    printf '%-8s %7s %10s %10s %10s %12s %14s %12s %16s%s\n' "$mode" "$clients" "$rate" "$mean" "$p99" "$syncs" "$per_sync" "$cpu" \
      "$sync_times" "${errors:+  ($errors non-2xx)}"
    if [ -n "$counter" ]; then
      # The counts cover the wrk run (with its start and end) over its requests.
      counts_table+=("$(awk -F, -v m="$mode" -v c="$clients" -v r="$rate" -v d="$duration" '
        $3 != "" && $1 ~ /^[0-9]+$/ {name = $3; sub(/^syscalls:sys_enter_/, "", name); v[name] = $1}
        END {printf "%-8s %7s", m, c
             n = split("futex write clock_nanosleep pwrite64 fdatasync epoll_wait context-switches", k, " ")
             for (i = 1; i <= n; ++i) printf " %10.3f", (r > 0 ? v[k[i]] / (r * d) : 0); printf "\n"}' "$work/counts.txt")")
    fi
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "${#counts_table[@]}" -gt 0 ]; then
  echo "system calls per request:"
  printf '%-8s %7s %10s %10s %10s %10s %10s %10s %10s\n' mode clients futex write nanosleep pwrite64 fdatasync epoll_wait switches
  printf '%s\n' "${counts_table[@]}"
fi

sync_p50=
if [ -x "$reference" ]; then
  "$reference" "$work" "$duration" | tee "$work/reference.txt"
  sync_p50=$(sed -n 's/^fdatasync after a 120-byte append: p50 \([0-9.]*\) ms.*/\1/p' "$work/reference.txt")
else
  echo "($reference not built: install libsqlite3-dev and rebuild for the SQLite reference)"
fi
if [ -n "${rates[journal,128]:-}" ]; then
  awk -v j="${rates[journal,128]}" -v f="${rates[flush,128]}" 'BEGIN {
    printf "aim at 128 clients: journal / flush = %.2f (aim >= 0.80)\n", j / f }'
fi
if [ -n "$sync_p50" ] && [ -n "${means[journal,16]:-}" ]; then
  awk -v j="${means[journal,16]}" -v f="${means[flush,16]}" -v s="$sync_p50" 'BEGIN {
    printf "aim at 16 clients: journal mean %.3f ms <= flush mean %.3f ms + 1.5 x fdatasync p50 %.3f ms = %.3f ms: %s\n",
      j, f, s, f + 1.5 * s, (j <= f + 1.5 * s) ? "met" : "not met" }'
fi
if [ -n "${sync_medians[journal,16]:-}" ]; then
  # The same bound with the journal's own median sync of that run: what
  # its writes waited for the disk under the load, not the idle probe's.
  awk -v j="${means[journal,16]}" -v f="${means[flush,16]}" -v s="${sync_medians[journal,16]}" 'BEGIN {
    printf "the same with the journal'"'"'s own median sync at 16 clients (%.3f ms): flush mean + 1.5 x = %.3f ms\n",
      s / 1000, f + 1.5 * s / 1000 }'
fi
