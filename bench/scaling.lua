-- wrk script of the core-scaling mode of http_bench.sh.
-- Env: BENCH_METHOD (GET or POST, default GET), BENCH_BODY (a JSON body for
-- POST), BENCH_IDS (n > 0: each request asks for <path>/<a random ID 1..n>).
-- Prints one line at the end:
--   SCALING rps=.. p99_us=.. requests=.. errors=..
-- errors counts failed connections, reads, writes, time-outs and replies
-- that are not 2xx or 3xx.
local method = os.getenv("BENCH_METHOD") or "GET"
local body = os.getenv("BENCH_BODY")
local ids = tonumber(os.getenv("BENCH_IDS") or "0")
wrk.method = method
if body ~= nil and body ~= "" then
  wrk.body = body
  wrk.headers["Content-Type"] = "application/json"
end

local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
end

-- Requests for random IDs are formatted once, 4,096 of them per thread,
-- and sent in turn: formatting one per request costs the load generator
-- more than the server spends answering it, and the figures would measure
-- the load generator.
local prepared = {}
local turn = 0

function init(args)
  math.randomseed(os.time() * 1000 + (seed or 0))
  if ids > 0 then
    for i = 1, 4096 do
      prepared[i] = wrk.format(nil, wrk.path .. "/" .. math.random(ids))
    end
  end
end

if ids > 0 then
  request = function()
    turn = turn % 4096 + 1
    return prepared[turn]
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("SCALING rps=%.1f p99_us=%d requests=%d errors=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(99), summary.requests,
    e.connect + e.read + e.write + e.timeout + e.status))
end
