-- wrk script for the idle crowd: every connection sends the FaCeva request,
-- then stays idle for 2 s before its next one (the server closes a
-- connection idle for 3 s), so nearly all of them are idle at any moment.
wrk.method = "POST"
wrk.body = '{"TipDocument":"F","Documente":[{"Items":[{"Cant":2,"HH":"x"}]}]}'
wrk.headers["Content-Type"] = "application/json"

delay = function()
  return 2000
end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("IDLE requests=%d connect_errors=%d read_errors=%d write_errors=%d timeouts=%d status_errors=%d\n",
    summary.requests, e.connect, e.read, e.write, e.timeout, e.status))
end
