#!/usr/bin/env bash
# A deployment on this machine under load: PostgreSQL (a throwaway cluster
# of this script's own, fsync on), three Velmarin instances on one schema,
# and nginx with the README's upstream block, in front of one instance and
# in front of the three. Prints, at 1, 16 and 128 clients (wrk):
#   - durable POST /root/QXV straight to one instance, and through nginx to
#     the three;
#   - GET /root/QXV/<ID> of 10,000 rows straight to one instance, through
#     nginx to that one, and through nginx to the three;
# with requests per second, mean and p99 latency, answers other than 2xx,
# and the CPU per request of the Velmarin instances, of PostgreSQL and of
# nginx (user + system time over the requests answered). Figures only;
# nothing asserted.
#
# Cores, so that the parts do not take each other's: instance N on CPUs
# 2N and 2N+1 (0 to 5), PostgreSQL on 6 to 9, nginx (2 workers) on 10 and
# 11, wrk (3 threads at most) on 12 to 14. Needs 15 CPUs for that; on fewer
# the masks are cut to what exists and the figures mean less.
#
#   bench/deploy_bench.sh [path/to/velmarin]
#   DURATION=5 (seconds per run)
#   POOL=N: reader connections per instance (VELMARIN_PG_POOL; default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
velmarin=$(realpath "${1:-build/velmarin}")
duration=${DURATION:-5}
base_port=${VELMARIN_BENCH_PORT:-18120}
rows=10000
pool=${POOL:-4}
work=$(mktemp -d /tmp/velmarin-deploy-bench.XXXXXX)
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
as_owner=()
if [ "$(id -u)" -eq 0 ]; then as_owner=(runuser -u postgres --); fi
pids=()
nginx_pids=()
cleanup() {
  for pid in "${pids[@]}" "${nginx_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "${as_owner[@]}" "$bin/pg_ctl" -D "$work/pg/data" -m immediate -w -s stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

cpus=$(nproc)
# A CPU list cut to the CPUs there are (at least CPU 0).
cores() {
  local first=$1 last=$2
  if [ "$first" -ge "$cpus" ]; then first=$((cpus - 1)); fi
  if [ "$last" -ge "$cpus" ]; then last=$((cpus - 1)); fi
  echo "$first-$last"
}

chmod 755 "$work"
mkdir -p "$work/pg"
[ "$(id -u)" -eq 0 ] && chown postgres "$work/pg"
"${as_owner[@]}" "$bin/initdb" -D "$work/pg/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
taskset -c "$(cores 6 9)" "${as_owner[@]}" "$bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -s \
  -o "-c listen_addresses='' -c unix_socket_directories='$work/pg' -c fsync=on -c max_connections=100" start
connection="host=$work/pg port=5432 user=postgres dbname=postgres"
postmaster=$(head -n 1 "$work/pg/data/postmaster.pid")

ports=()
for n in 0 1 2; do
  port=$((base_port + 1 + n))
  ports+=("$port")
  mkdir -p "$work/i$n"
  cp "$velmarin" "$work/i$n/velmarin"
  (cd "$work/i$n" && VELMARIN_PORT=$port VELMARIN_LISTEN_ADDRESS=127.0.0.1 VELMARIN_LOG_LEVEL=off \
    VELMARIN_STORE=postgres VELMARIN_PG="$connection" VELMARIN_PG_SCHEMA=bench VELMARIN_PG_POOL=$pool \
    VELMARIN_UPLOAD_PATH="$work/i$n/upload.pdf" exec taskset -c "$(cores $((2 * n)) $((2 * n + 1)))" ./velmarin \
    > "$work/i$n/out.txt" 2>&1) &
  pids+=($!)
  for _ in $(seq 200); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/health/ready")" = 200 ] && break
    sleep 0.05
  done
done

# nginx in front of the first instance, and in front of the three.
nginx_one=$((base_port + 10)) nginx_three=$((base_port + 11))
for setup in one three; do
  mkdir -p "$work/nginx-$setup"
  if [ $setup = one ]; then
    python3 tests/deploy/deploy_support.py nginx-conf "$work/nginx-$setup" $nginx_one 2 "${ports[0]}"
  else
    python3 tests/deploy/deploy_support.py nginx-conf "$work/nginx-$setup" $nginx_three 2 "${ports[@]}"
  fi > "$work/nginx-$setup/nginx.conf"
  taskset -c "$(cores 10 11)" /usr/sbin/nginx -p "$work/nginx-$setup" -c "$work/nginx-$setup/nginx.conf" \
    -e "$work/nginx-$setup/error.log" &
  nginx_pids+=($!)
done
for port in $nginx_one $nginx_three; do
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/health/live" && break; sleep 0.05; done
done

# The rows the reads ask for: IDs 1 to $rows, in batches of 1,000.
python3 - "${ports[0]}" "$rows" <<'PY'
import http.client, json, sys
port, rows = int(sys.argv[1]), int(sys.argv[2])
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
for start in range(0, rows, 1000):
    items = []
    for n in range(start, min(rows, start + 1000)):
        items += ["POST@QXV", {"Ident": "row%d" % n, "Kind": 1}]
    conn.request("POST", "/root/Batch", json.dumps(items))
    reply = conn.getresponse()
    reply.read()
    assert reply.status == 200, reply.status
PY

ticks=$(getconf CLK_TCK)
declare -A rates
# Total user + system ticks of the processes given (and, for PostgreSQL,
# every backend under the postmaster).
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
postgres_pids() { echo "$postmaster" $(pgrep -P "$postmaster" || true); }
nginx_all() { echo "${nginx_pids[@]}" $(for p in "${nginx_pids[@]}"; do pgrep -P "$p" || true; done); }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); nproc $cpus; $duration s per run; VELMARIN_PG_POOL=$pool (readers per instance)"
printf '%-34s %7s %9s %9s %9s %7s %11s %11s %11s\n' case clients "req/s" "mean ms" "p99 ms" non-2xx \
  "Velmarin us" "Postgres us" "nginx us"
run() {
  local label=$1 request=$2 url=$3 clients=$4
  local threads=$(( clients < 3 ? clients : 3 ))
  local v0 p0 n0 v1 p1 n1 result
  v0=$(cpu_ticks "${pids[@]}") p0=$(cpu_ticks $(postgres_pids)) n0=$(cpu_ticks $(nginx_all))
  result=$(REQUEST=$request ROWS=$rows taskset -c "$(cores 12 14)" wrk -t"$threads" -c"$clients" -d"${duration}s" \
    --latency -s "$repo/bench/deploy.lua" "$url" | grep '^RESULT')
  v1=$(cpu_ticks "${pids[@]}") p1=$(cpu_ticks $(postgres_pids)) n1=$(cpu_ticks $(nginx_all))
  rates[$label,$clients]=$(echo "$result" | sed 's/.* rps=\([0-9]*\).*/\1/')
  echo "$result" | awk -v label="$label" -v c="$clients" -v hz="$ticks" \
    -v v=$((v1 - v0)) -v p=$((p1 - p0)) -v n=$((n1 - n0)) '{
      for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
      r = f["requests"] > 0 ? f["requests"] : 1
      printf "%-34s %7s %9s %9.3f %9.3f %7s %11.1f %11.1f %11.1f\n", label, c, f["rps"], f["mean_us"] / 1000,
        f["p99_us"] / 1000, f["errors"], v / hz * 1e6 / r, p / hz * 1e6 / r, n / hz * 1e6 / r }'
}

for clients in 1 16 128; do
  run "POST /root/QXV, one instance" post "http://127.0.0.1:${ports[0]}/root/QXV" $clients
  run "POST /root/QXV, nginx, three" post "http://127.0.0.1:$nginx_three/root/QXV" $clients
done
for clients in 1 16 128; do
  run "GET /root/QXV/<ID>, one instance" get "http://127.0.0.1:${ports[0]}" $clients
  run "GET /root/QXV/<ID>, nginx, one" get "http://127.0.0.1:$nginx_one" $clients
  run "GET /root/QXV/<ID>, nginx, three" get "http://127.0.0.1:$nginx_three" $clients
done
for clients in 1 16 128; do
  awk -v c="$clients" -v three="${rates[GET /root/QXV/<ID>, nginx, three,$clients]}" \
    -v one="${rates[GET /root/QXV/<ID>, nginx, one,$clients]}" \
    'BEGIN {if (one > 0) printf "reads through nginx, three instances / one: %.2f at %d clients\n", three / one, c}'
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
