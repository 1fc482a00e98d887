-- wrk script for bench/deploy_bench.sh: with REQUEST=post (environment)
-- durable adds, POST /root/QXV; with REQUEST=get, GET /root/QXV/<ID> of a
-- row picked at random among IDs 1 to ROWS (default 10000). Prints one
-- machine-readable line at the end (non-2xx answers counted as errors).
local reads = os.getenv("REQUEST") == "get"
local rows = tonumber(os.getenv("ROWS") or "10000")
local thread_count = 0

wrk.method = "POST"
wrk.body = '{"Ident":"bench","Kind":1}'
wrk.headers["Content-Type"] = "application/json"

setup = function(thread)
  thread_count = thread_count + 1
  thread:set("seed", thread_count)
end

init = function()
  math.randomseed(seed or 1)
end

if reads then
  request = function()
    return wrk.format("GET", "/root/QXV/" .. math.random(1, rows), {}, nil)
  end
end

done = function(summary, latency, requests)
  local seconds = summary.duration / 1000000
  io.write(string.format("RESULT rps=%.0f mean_us=%.0f p99_us=%d requests=%d errors=%d\n",
    summary.requests / seconds, latency.mean, latency:percentile(99), summary.requests,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.status
      + summary.errors.timeout))
end
