-- wrk script: POSTs the sample order document to /root/FaCeva (or to any
-- path, for nginx) and prints one machine-readable line at the end.
-- Set WRK_CLOSE=1 in the environment to send "Connection: close".
wrk.method = "POST"
wrk.body = '{"TipDocument":"F","Documente":[{"Items":[{"Cant":2,"HH":"x"}]}]}'
wrk.headers["Content-Type"] = "application/json"
if os.getenv("WRK_CLOSE") == "1" then
  wrk.headers["Connection"] = "close"
end

done = function(summary, latency, requests)
  local seconds = summary.duration / 1000000
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write
      + summary.errors.status + summary.errors.timeout
  io.write(string.format("RESULT rps=%.0f p50_us=%d p99_us=%d requests=%d errors=%d\n",
    summary.requests / seconds, latency:percentile(50), latency:percentile(99),
    summary.requests, errors))
end
