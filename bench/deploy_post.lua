-- wrk script: durable adds, POST /root/QXV, and one machine-readable line
-- at the end (non-2xx answers counted as errors).
wrk.method = "POST"
wrk.body = '{"Ident":"bench","Kind":1}'
wrk.headers["Content-Type"] = "application/json"

done = function(summary, latency, requests)
  local seconds = summary.duration / 1000000
  io.write(string.format("RESULT rps=%.0f mean_us=%.0f p99_us=%d requests=%d errors=%d\n",
    summary.requests / seconds, latency.mean, latency:percentile(99), summary.requests,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.status
      + summary.errors.timeout))
end
