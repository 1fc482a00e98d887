#!/usr/bin/env bash
# Loads Velmarin and nginx with the same FaCeva exchange and prints
# requests/s, p50 and p99 latency for each, and Velmarin's ratio to nginx.
#
#   bench/http_bench.sh [path/to/velmarin]     (default: build/velmarin)
#
# Scenarios (wrk, 2 threads, DURATION seconds per run, the best of ROUNDS
# runs, the two servers alternating): keep-alive with 32 and with 256
# connections, and "Connection: close" with 32. nginx runs with
# worker_processes 2, access_log off, and answers the same body with
# "return 200". Then IDLE_COUNT (10,000) keep-alive connections are held
# open against Velmarin, each sending a request every 2 s (the server closes
# connections idle for 3 s), while wrk measures it again with 32
# connections. Figures only; nothing asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
velmarin=$(realpath "${1:-build/velmarin}")
duration=${DURATION:-10}
rounds=${ROUNDS:-2}
idle_count=${IDLE_COUNT:-10000}
velmarin_port=${VELMARIN_BENCH_PORT:-18085}
nginx_port=${NGINX_BENCH_PORT:-18086}
work=$(mktemp -d /tmp/velmarin-bench.XXXXXX)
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
  access_log off;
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

# run_wrk PORT CONNECTIONS CLOSE -> "rps p50_us p99_us errors"
run_wrk() {
  WRK_CLOSE=$3 wrk -t2 -c"$2" -d"${duration}s" -s bench/faceva.lua "http://127.0.0.1:$1/root/FaCeva" \
    | awk '/^RESULT/ { split($2,a,"="); split($3,b,"="); split($4,c,"="); split($6,d,"=");
                       print a[2], b[2], c[2], d[2] }'
}

# best_of PORT CONNECTIONS CLOSE: the run with the most requests/s of
# ROUNDS; the machine is shared, so single runs are noisy.
best_of() {
  local best="0 0 0 0" line
  for _ in $(seq "$rounds"); do
    line=$(run_wrk "$@")
    if [ "${line%% *}" -gt "${best%% *}" ]; then best=$line; fi
  done
  echo "$best"
}

echo "wrk -t2, ${duration}s per run, best of $rounds runs, Velmarin and nginx alternating"
printf '%-22s %10s %9s %9s %7s | %10s %9s %9s %7s | %6s\n' scenario \
  velmarin_rps p50_us p99_us errors nginx_rps p50_us p99_us errors ratio
for scenario in "keep-alive 32:32:0" "keep-alive 256:256:0" "close 32:32:1"; do
  IFS=: read -r name connections close <<< "$scenario"
  v_best="0 0 0 0"; n_best="0 0 0 0"
  for _ in $(seq "$rounds"); do
    line=$(rounds=1 best_of "$velmarin_port" "$connections" "$close")
    if [ "${line%% *}" -gt "${v_best%% *}" ]; then v_best=$line; fi
    line=$(rounds=1 best_of "$nginx_port" "$connections" "$close")
    if [ "${line%% *}" -gt "${n_best%% *}" ]; then n_best=$line; fi
  done
  read -r v_rps v_p50 v_p99 v_err <<< "$v_best"
  read -r n_rps n_p50 n_p99 n_err <<< "$n_best"
  ratio=$(awk -v v="$v_rps" -v n="$n_rps" 'BEGIN { printf "%.2f", v / n }')
  printf '%-22s %10s %9s %9s %7s | %10s %9s %9s %7s | %6s\n' "$name" \
    "$v_rps" "$v_p50" "$v_p99" "$v_err" "$n_rps" "$n_p50" "$n_p99" "$n_err" "$ratio"
done

echo
echo "Velmarin with $idle_count keep-alive connections held open (each sends one request every 2 s):"
idle_seconds=$((duration + 10))
wrk -t1 -c"$idle_count" -d"${idle_seconds}s" --timeout 10s -s bench/idle.lua \
  "http://127.0.0.1:$velmarin_port/root/FaCeva" > "$work/idle.out" 2>&1 &
idle_pid=$!
pids+=($idle_pid)
sleep 5  # let the crowd connect
established=$(ss -Htn state established "( sport = :$velmarin_port )" | wc -l)
read -r i_rps i_p50 i_p99 i_err <<< "$(run_wrk "$velmarin_port" 32 0)"
established_after=$(ss -Htn state established "( sport = :$velmarin_port )" | wc -l)
printf '%-22s %10s %9s %9s %7s\n' "keep-alive 32 + crowd" "$i_rps" "$i_p50" "$i_p99" "$i_err"
echo "server-side established connections: $established before the measured run, $established_after after it"
wait "$idle_pid" || true
grep '^IDLE' "$work/idle.out" || cat "$work/idle.out"
