#!/usr/bin/env bash
# Loads Velmarin and nginx with the same FaCeva exchange and prints
# requests/s, p50 and p99 latency and server CPU per request for each, and
# Velmarin's ratios to nginx.
#
#   bench/http_bench.sh [path/to/velmarin]     (default: build/velmarin)
#   bench/http_bench.sh cores [path/to/velmarin]   (core scaling, below)
#
# Scenarios (wrk, 1 thread, DURATION seconds per run, the median of ROUNDS
# runs, the two servers alternating and each loaded alone): keep-alive with
# 32 and with 256 connections, and "Connection: close" with 32. CPU per
# request is the server's utime + stime (all its threads; for nginx its
# master and workers) over the run, divided by the requests wrk counted.
# nginx runs with
# worker_processes 2, access_log off (NGINX_ACCESS_LOG=1: a line per request
# to a file through a 4 KiB buffer, as Velmarin's verbose log writes), and
# answers the same body with "return 200". Then IDLE_COUNT (10,000) keep-alive connections are held
# open against Velmarin, each sending a request every 2 s (the server closes
# connections idle for 3 s), while wrk measures it again with 32
# connections. Figures only; nothing asserted.
#
# Core scaling ("cores"): for N = 1, 2, 4, ... up to half the CPUs (and
# that half itself; CORES="1 2" to choose), each server is pinned to the
# first N CPUs with taskset and wrk (N threads, CONNS=256 keep-alive
# connections) to the next N. nginx runs worker_processes N with
# worker_cpu_affinity auto. Per N and round (ROUNDS, DURATION seconds each,
# the peers' order rotating): POST /root/FaCeva to nginx, to Velmarin with
# its default verbose log and with VELMARIN_LOG_LEVEL=off; GET
# /root/QXV/<random ID> from a table of 20,000 rows and POST /root/QXV in
# flush mode, Velmarin alone (verbose); nginx again with an access log
# of as many bytes per request as Velmarin's verbose log (what handing
# those bytes to a file costs a server that does little else); with
# PEERS naming it, velmarin-timestamp: GET /root/Timestamp, the request
# with the least work behind it (what any request costs). Prints medians: req/s, the ratio to
# nginx's FaCeva of the same N, server CPU us per request (utime + stime of
# every thread of the server's processes over the run) and p99.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
if [ "${1:-}" = cores ]; then
  shift
  velmarin=$(realpath "${1:-build/velmarin}")
  duration=${DURATION:-5}
  rounds=${ROUNDS:-3}
  conns=${CONNS:-256}
  ncpu=$(nproc)
  half=$((ncpu / 2))
  [ "$half" -ge 1 ] || half=1
  if [ -z "${CORES:-}" ]; then
    CORES=""
    for ((n = 1; n < half; n *= 2)); do CORES+="$n "; done
    CORES+="$half"
  fi
  port=${VELMARIN_BENCH_PORT:-18185}
  work=$(mktemp -d /tmp/velmarin-cores.XXXXXX)
  ulimit -n "$(ulimit -Hn)"
  server_pid=
  stop_server() {
    if [ -n "$server_pid" ]; then
      kill "$server_pid" 2>/dev/null || true
      wait "$server_pid" 2>/dev/null || true
    fi
    server_pid=
  }
  trap 'stop_server; rm -rf "$work"' EXIT
  faceva='{"TipDocument":"F","Documente":[{"Items":[{"Cant":2}]}]}'
  reply='[{"Mama":"Ondrela","Tata":"Tibrus"},{"Mama":"Mirelvana","Tata":"DravinIU"}]'
  # start PEER N: nginx, velmarin, velmarin-off, velmarin-get or
  # velmarin-flush on CPUs 0..N-1; sets server_pid.
  start() {
    local peer=$1 n=$2 d="$work/$1"
    port=$((port + 1))
    if [ "$peer" = nginx ] || [ "$peer" = nginx-log ]; then
      mkdir -p "$d/logs"
      local access_log=off
      [ "$peer" = nginx ] || access_log="$d/logs/access.log verbose buffer=256k"
      cat > "$d/nginx.conf" <<CONF
worker_processes $n;
worker_cpu_affinity auto;
pid $d/nginx.pid;
error_log $d/logs/error.log warn;
events { worker_connections 20000; }
http {
  # A line per request of as many bytes as Velmarin's four verbose lines
  # for it (about 360), handed to the file 256 KiB at a time as Velmarin's are.
  log_format verbose '\$time_iso8601 \$msec  URI \$request_method \$uri in=\$request_length B rid=\$request_id'
    ' srvr \$request_method \$uri Method=\$status out=\$body_bytes_sent B in \$request_time rid=\$request_id'
    ' ret $reply rid=\$request_id - \$request_time rid=\$request_id';
  access_log $access_log;
  keepalive_requests 100000000;
  client_body_temp_path $d/body;
  server {
    listen 127.0.0.1:$port reuseport backlog=4096;
    location /root/FaCeva {
      default_type "application/json; charset=UTF-8";
      return 200 '$reply';
    }
  }
}
CONF
      taskset -c "0-$((n - 1))" nginx -p "$d" -c "$d/nginx.conf" -g 'daemon off;' &
      server_pid=$!
      wait_answer "http://127.0.0.1:$port/root/FaCeva"
      return
    fi
    local level=verbose durability=journal
    case $peer in
      velmarin-off) level=off ;;
      velmarin-flush) durability=flush; rm -rf "$d"; mkdir -p "$d"; cp "$velmarin" "$d/velmarin" ;;
    esac
    [ -x "$d/velmarin" ] || { mkdir -p "$d"; cp "$velmarin" "$d/velmarin"; }
    rm -rf "$d/log"
    VELMARIN_PORT=$port VELMARIN_UPLOAD_PATH="$d/up.pdf" VELMARIN_LOG_LEVEL=$level VELMARIN_DURABILITY=$durability \
      taskset -c "0-$((n - 1))" "$d/velmarin" > "$d/out.txt" 2>&1 &
    server_pid=$!
    wait_answer "http://127.0.0.1:$port/root/Timestamp"
  }
  # measure PEER N -> "rps cpu_us p99_ms errors"
  measure() {
    local peer=$1 n=$2 path=/root/FaCeva method=POST body=$faceva ids=0 before after out threads
    case $peer in
      velmarin-get) path=/root/QXV method=GET body= ids=20000 ;;
      velmarin-timestamp) path=/root/Timestamp method=GET body= ;;
      velmarin-flush) path=/root/QXV body='{"Ident":"bench","Kind":1}' ;;
    esac
    start "$peer" "$n"
    threads=$n
    [ $((2 * n)) -le "$ncpu" ] || threads=$((ncpu - n))
    sleep 0.3
    before=$(family_ticks "$server_pid")
    out=$(BENCH_METHOD=$method BENCH_BODY=$body BENCH_IDS=$ids \
      taskset -c "$n-$((n + threads - 1))" wrk -t"$threads" -c"$conns" -d"${duration}s" --timeout 5s \
      -s bench/scaling.lua "http://127.0.0.1:$port$path" | grep '^SCALING')
    after=$(family_ticks "$server_pid")
    stop_server
    echo "$out" | awk -v t=$(((after - before) * tick_us)) '{
      for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      printf "%.0f %.1f %.2f %d\n", v["rps"], (v["requests"] > 0 ? t / v["requests"] : 0), v["p99_us"] / 1000, v["errors"] }'
  }
  # PEERS="nginx velmarin" measures only those.
  peers=${PEERS:-"nginx velmarin velmarin-off velmarin-get velmarin-flush nginx-log"}
  # The table for GET by ID: 20,000 rows in one batch, flushed to the data
  # file that every later start of that copy loads.
  fill_table() {
    mkdir -p "$work/velmarin-get"
    cp "$velmarin" "$work/velmarin-get/velmarin"
    start velmarin-get 1
    python3 - "$port" <<'PY'
import json, sys, urllib.request
items = []
for i in range(20000):
    items += ["POST@QXV", {"Ident": "row%05d" % i}]
req = urllib.request.Request("http://127.0.0.1:%s/root/Batch" % sys.argv[1], data=json.dumps(items).encode(),
                             method="POST", headers={"Content-Type": "application/json"})
urllib.request.urlopen(req, timeout=120).read()
PY
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/root/QXV/20000")" = 200 ] \
      || { echo "the table was not filled" >&2; exit 1; }
    stop_server
  }
  case " $peers " in *" velmarin-get "*) fill_table ;; esac
  echo "core scaling: nproc=$ncpu, N in {$CORES}, wrk with N threads on the next N CPUs, $conns connections," \
    "${duration}s x $rounds rounds, medians"
  echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  for ((r = 0; r < rounds; r++)); do
    for n in $CORES; do
      set -- $peers
      for ((k = 0; k < r % 5; k++)); do set -- "${@:2}" "$1"; done
      for peer in "$@"; do
        result=$(measure "$peer" "$n")
        echo "$result" >> "$work/$peer.$n"
        echo "round $((r + 1)) N=$n $peer: $result" >&2
      done
    done
  done
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  # median FILE COLUMN
  median() {
    [ -f "$1" ] || { echo 0; return; }
    cut -d' ' -f"$2" "$1" | sort -g | sed -n "$((($(wc -l < "$1") + 1) / 2))p"
  }
  echo
  echo "| N | server | req/s | ratio to nginx FaCeva | CPU us/req | p99 ms | errors |"
  echo "|---:|---|---:|---:|---:|---:|---:|"
  for n in $CORES; do
    base=$(median "$work/nginx.$n" 1)
    for peer in $peers; do
      case $peer in
        nginx) label="nginx FaCeva" ;;
        nginx-log) label="nginx FaCeva, access log of the verbose log's bytes" ;;
        velmarin) label="Velmarin FaCeva" ;;
        velmarin-off) label="Velmarin FaCeva, log off" ;;
        velmarin-get) label="Velmarin GET /root/QXV/<ID>" ;;
        velmarin-flush) label="Velmarin POST /root/QXV, flush" ;;
        velmarin-timestamp) label="Velmarin GET /root/Timestamp" ;;
      esac
      rps=$(median "$work/$peer.$n" 1)
      printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$n" "$label" "$rps" \
        "$(awk -v a="$rps" -v b="$base" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
        "$(median "$work/$peer.$n" 2)" "$(median "$work/$peer.$n" 3)" "$(median "$work/$peer.$n" 4)"
    done
    v=$(median "$work/velmarin.$n" 1) off=$(median "$work/velmarin-off.$n" 1) get=$(median "$work/velmarin-get.$n" 1)
    nlog=$(median "$work/nginx-log.$n" 1)
    awk -v n="$n" -v v="$v" -v off="$off" -v get="$get" -v base="$base" -v nlog="$nlog" \
      'BEGIN { text = "N=" n ":"
        if (get > 0 && v > 0) text = text sprintf(" GET by ID / FaCeva %.2f;", get / v)
        if (off > 0) text = text sprintf(" the verbose log costs %.0f%% of the req/s;", 100 * (1 - v / off))
        if (nlog > 0 && base > 0) text = text sprintf(" nginx'"'"'s access log %.0f%%", 100 * (1 - nlog / base))
        printf "|  | %s |  |  |  |  |  |\n", text }'
  done
  exit 0
fi
velmarin=$(realpath "${1:-build/velmarin}")
duration=${DURATION:-10}
rounds=${ROUNDS:-3}
idle_count=${IDLE_COUNT:-10000}
velmarin_port=${VELMARIN_BENCH_PORT:-18085}
nginx_port=${NGINX_BENCH_PORT:-18086}
work=$(mktemp -d /tmp/velmarin-bench.XXXXXX)
nginx_access_log=off
if [ "${NGINX_ACCESS_LOG:-0}" = 1 ]; then nginx_access_log="$work/nginx/logs/access.log combined buffer=4k"; fi
ulimit -n "$(ulimit -Hn)"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

body='[{"Mama":"Ondrela","Tata":"Tibrus"},{"Mama":"Mirelvana","Tata":"DravinIU"}]'
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 20000; }
http {
  access_log $nginx_access_log;
  keepalive_requests 100000000;
  keepalive_timeout 3s;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$nginx_port;
    location /root/FaCeva {
      default_type "application/json; charset=UTF-8";
      return 200 '$body';
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)

# Velmarin runs from a copy so that its data and log folders land in $work.
cp "$velmarin" "$work/velmarin"
VELMARIN_PORT=$velmarin_port "$work/velmarin" > "$work/velmarin.out" 2>&1 &
pids+=($!)

wait_port() {
  for _ in $(seq 100); do
    if curl -s -o /dev/null -X POST -H 'Content-Type: application/json' \
         --data '{"TipDocument":"F","Documente":[{"Items":[{}]}]}' "http://127.0.0.1:$1/root/FaCeva"; then
      return 0
    fi
    sleep 0.1
  done
  echo "server on port $1 did not start" >&2
  cat "$work/velmarin.out" >&2
  exit 1
}
wait_port "$velmarin_port"
wait_port "$nginx_port"
for port in "$velmarin_port" "$nginx_port"; do
  reply=$(curl -s -X POST -H 'Content-Type: application/json' \
    --data '{"TipDocument":"F","Documente":[{"Items":[{}]}]}' "http://127.0.0.1:$port/root/FaCeva")
  [ "$reply" = "$body" ] || { echo "port $port answered: $reply" >&2; exit 1; }
done

velmarin_pids=${pids[1]}
nginx_pids() { echo "${pids[0]}" $(pgrep -P "${pids[0]}"); }

# cpu_ticks PID... -> utime + stime of the processes, in clock ticks.
cpu_ticks() {
  local total=0 pid fields
  for pid in "$@"; do
    read -r -a fields < <(sed 's/^.*) //' "/proc/$pid/stat")
    total=$((total + fields[11] + fields[12]))  # utime, stime (fields 14, 15)
  done
  echo "$total"
}

# run_wrk PORT CONNECTIONS CLOSE PID... -> "rps p50_us p99_us errors cpu_us_per_request"
run_wrk() {
  local port=$1 connections=$2 close=$3 before after result
  shift 3
  before=$(cpu_ticks "$@")
  result=$(WRK_CLOSE=$close wrk -t1 -c"$connections" -d"${duration}s" -s bench/faceva.lua \
             "http://127.0.0.1:$port/root/FaCeva" \
    | awk '/^RESULT/ { split($2,a,"="); split($3,b,"="); split($4,c,"="); split($5,r,"="); split($6,d,"=");
                       print a[2], b[2], c[2], d[2], r[2] }')
  after=$(cpu_ticks "$@")
  read -r rps p50 p99 errors requests <<< "$result"
  awk -v r="$rps" -v p="$p50" -v q="$p99" -v e="$errors" -v n="$requests" -v t=$(((after - before) * tick_us)) \
    'BEGIN { printf "%s %s %s %s %.1f\n", r, p, q, e, (n > 0 ? t / n : 0) }'
}

# median FILE: the median of each column over the rounds' lines (the
# machine is shared, so single runs are noisy).
median() {
  local column count=$(wc -l < "$1") line=()
  for column in 1 2 3 4 5; do
    line+=("$(cut -d' ' -f"$column" "$1" | sort -g | sed -n "$(((count + 1) / 2))p")")
  done
  echo "${line[*]}"
}

echo "wrk -t1, ${duration}s per run, median of $rounds runs, Velmarin and nginx alternating, each loaded alone"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %9s %7s %8s %5s %8s | %9s %7s %8s %5s %8s | %9s %9s\n' scenario \
  v_rps p50_us p99_us err v_cpu_us n_rps p50_us p99_us err n_cpu_us rps_ratio cpu_ratio
for scenario in "keep-alive 32:32:0" "keep-alive 256:256:0" "close 32:32:1"; do
  IFS=: read -r name connections close <<< "$scenario"
  : > "$work/v.runs"; : > "$work/n.runs"
  for _ in $(seq "$rounds"); do
    run_wrk "$velmarin_port" "$connections" "$close" $velmarin_pids >> "$work/v.runs"
    run_wrk "$nginx_port" "$connections" "$close" $(nginx_pids) >> "$work/n.runs"
  done
  read -r v_rps v_p50 v_p99 v_err v_cpu <<< "$(median "$work/v.runs")"
  read -r n_rps n_p50 n_p99 n_err n_cpu <<< "$(median "$work/n.runs")"
  ratio=$(awk -v v="$v_rps" -v n="$n_rps" 'BEGIN { printf "%.2f", v / n }')
  cpu_ratio=$(awk -v v="$v_cpu" -v n="$n_cpu" 'BEGIN { printf "%.2f", (n > 0 ? v / n : 0) }')
  printf '%-20s %9s %7s %8s %5s %8s | %9s %7s %8s %5s %8s | %9s %9s\n' "$name" \
    "$v_rps" "$v_p50" "$v_p99" "$v_err" "$v_cpu" "$n_rps" "$n_p50" "$n_p99" "$n_err" "$n_cpu" "$ratio" "$cpu_ratio"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

[ "$idle_count" -gt 0 ] || exit 0
echo
echo "Velmarin with $idle_count keep-alive connections held open (each sends one request every 2 s):"
idle_seconds=$((duration + 10))
wrk -t1 -c"$idle_count" -d"${idle_seconds}s" --timeout 10s -s bench/idle.lua \
  "http://127.0.0.1:$velmarin_port/root/FaCeva" > "$work/idle.out" 2>&1 &
idle_pid=$!
pids+=($idle_pid)
sleep 5  # let the crowd connect
established=$(ss -Htn state established "( sport = :$velmarin_port )" | wc -l)
read -r i_rps i_p50 i_p99 i_err i_cpu <<< "$(run_wrk "$velmarin_port" 32 0 $velmarin_pids)"
established_after=$(ss -Htn state established "( sport = :$velmarin_port )" | wc -l)
printf '%-22s %10s %9s %9s %7s %8s\n' "keep-alive 32 + crowd" "$i_rps" "$i_p50" "$i_p99" "$i_err" "$i_cpu"
echo "server-side established connections: $established before the measured run, $established_after after it"
wait "$idle_pid" || true
grep '^IDLE' "$work/idle.out" || cat "$work/idle.out"
