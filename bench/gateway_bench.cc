// The rest of the service while SMS calls wait on a slow gateway: latency of
// FaCeva and of GET /root/QXV/1 on one keep-alive connection, first with
// nothing else going on, then with 300 SendSMS_Advert calls in flight at a
// local HTTPS mock gateway that answers each after 10 s. Prints p50 and p99
// of both, and when the 300 envelopes arrived. Asserts nothing.
//
//   build/bench/gateway_bench [--in-flight N] [--delay-ms MS] [--requests N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rest/listener.h"
#include "server/orm_server.h"
#include "support/mock_gateway.h"
#include "support/temp_folder.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace {

using TClock = std::chrono::steady_clock;

// Median and 99th percentile in microseconds; both stay 0 when there were no samples.
struct TFigures {
  double fP50 = 0, fP99 = 0;
};

// Sorts its own copy, so the caller's samples keep their order.
TFigures Percentiles(std::vector<double> micros) {
  if (micros.empty()) return {};
  std::sort(micros.begin(), micros.end());
  // The cap keeps the index inside the vector: with 1,000 samples 0.50 picks index 500, and a
  // single sample serves for both figures.
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  return {at(0.50), at(0.99)};
}

// `count` FaCeva and `count` GET /root/QXV/1 requests, alternating; the
// latencies of each in microseconds. Exits on any failure.
void Measure(uint16_t port, size_t count, std::vector<double>& faceva, std::vector<double>& read) {
  wire::TWireClient client(port);
  // Both requests are built before the loop, so that putting them together is not part of the
  // timed span.
  const std::string faceva_request = wire::Post("/root/FaCeva", wire::kFaCevaRequest);
  const std::string read_request = "GET /root/QXV/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Alternating the two kinds spreads any passing disturbance over both. 2 * count rounds give
  // count samples of each.
  for (size_t i = 0; i < 2 * count; ++i) {
    const bool is_faceva = i % 2 == 0;
    const auto started = TClock::now();
    wire::TReply reply;
    // The next request goes out only after this reply has been read in full, so one request at a
    // time is on the connection. The 30000 is far above the latencies expected here, even with the
    // gateway calls waiting.
    if (!client.Send(is_faceva ? faceva_request : read_request) || !client.ReadReply(reply, false, 30000) ||
        reply.fStatus != 200) {
      std::fprintf(stderr, "gateway_bench: a request failed (status %d)\n", reply.fStatus);
      std::exit(1);
    }
    const double micros = std::chrono::duration<double, std::micro>(TClock::now() - started).count();
    (is_faceva ? faceva : read).push_back(micros);
  }
}

// Returns the number after the first argument equal to name, or fallback when the name is absent
// or is the last argument. Text without a number gives 0, not the fallback.
size_t Option(int argc, char** argv, const char* name, size_t fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return static_cast<size_t>(std::strtoull(argv[i + 1], nullptr, 10));
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t in_flight = Option(argc, argv, "--in-flight", 300);
  const size_t delay_ms = Option(argc, argv, "--delay-ms", 10000);
  const size_t requests = Option(argc, argv, "--requests", 1000);

  testing_support::TMockGateway mock;
  // The body is JSON text inside a JSON string, so its quotes are escaped once for JSON and again
  // for C++.
  if (!mock.Started() || !mock.AnswerAll("{\"delay_ms\":" + std::to_string(delay_ms) +
                                         ",\"body\":\"{\\\"successMessage\\\":\\\"ok\\\"}\"}")) {
    std::fprintf(stderr, "gateway_bench: the mock gateway did not start\n");
    return 1;
  }
  testing_support::TTempFolder folder("velmarin-gateway-bench");
  server::TORMServerOptions options;
  // Sends the advert calls to the local mock, together with the mock's own CA file for the HTTPS
  // connection.
  options.fAdvertGateway.fHost = mock.HostPort();
  options.fAdvertGateway.fCaFile = mock.CaFile();
  server::TORMServer orm((folder.Path() / "data").string(), "root", options);
  // Port 0 lets the system choose a free port, which is read back after Start.
  auto listener = std::make_unique<rest::TRestHttpServer>(0, orm, transport::kWorkerThreads,
                                                          http::kDefaultMaxBody, in_flight + 16);
  listener->Start();
  const uint16_t port = listener->Port();
  // Measure accepts nothing but status 200, so the row that GET /root/QXV/1 reads must exist
  // first.
  if (wire::Exchange(port, wire::Post("/root/QXV", R"({"Ident":"bench"})")).fStatus != 201) {
    std::fprintf(stderr, "gateway_bench: could not add the row\n");
    return 1;
  }

  std::vector<double> idle_faceva, idle_read;
  // The idle figures have to be taken before the first SMS call goes out; they are the baseline
  // for the busy ones.
  Measure(port, requests, idle_faceva, idle_read);

  const std::string sms = wire::Post("/root/SendSMS_Advert", R"({"Telefon":"0722","AuthKey":"k","Mesaj":"m"})");
  // Keeps each connection open with its reply unread while the second measurement runs; the
  // replies are collected further down.
  std::vector<std::unique_ptr<wire::TWireClient>> callers;
  const auto sms_started = TClock::now();
  for (size_t i = 0; i < in_flight; ++i) {
    callers.push_back(std::make_unique<wire::TWireClient>(port));
    if (!callers.back()->Send(sms)) {
      std::fprintf(stderr, "gateway_bench: could not send SMS request %zu\n", i);
      return 1;
    }
  }
  // Measure only once every call waits at the gateway.
  for (int wait = 0; wait < 400 && mock.Requests().size() < in_flight; ++wait) {
    // Up to 400 rounds of 25 ms, about 10 s in all. After that the measurement starts even if some
    // calls have not arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const double reached_s = std::chrono::duration<double>(TClock::now() - sms_started).count();
  std::vector<double> busy_faceva, busy_read;
  Measure(port, requests, busy_faceva, busy_read);
  // Printed beside the gateway delay: the busy figures cover waiting calls throughout only if
  // measuring ended before the first answers were due.
  const double measured_by_s = std::chrono::duration<double>(TClock::now() - sms_started).count();

  size_t right = 0;
  for (auto& caller : callers) {
    wire::TReply reply;
    // Replies are read in sending order, and a call counts only if its body matches this text
    // exactly. A failed read lowers the count but does not stop the loop.
    if (caller->ReadReply(reply, false, 60000) && reply.fBody == R"({"result":"ok","erori":[]})") ++right;
  }
  const double all_replies_s = std::chrono::duration<double>(TClock::now() - sms_started).count();

  const TFigures fi = Percentiles(idle_faceva), ri = Percentiles(idle_read);
  const TFigures fb = Percentiles(busy_faceva), rb = Percentiles(busy_read);
  std::printf("%zu requests each, one keep-alive connection, 32 workers\n", requests);
  std::printf("%-28s %10s %10s %10s %10s\n", "", "p50 us", "p99 us", "p50 us", "p99 us");
  // Each heading is 21 wide, which spans two columns of 10 and the space between them.
  std::printf("%-28s %21s %21s\n", "", "idle", "SMS in flight");
  std::printf("%-28s %10.0f %10.0f %10.0f %10.0f\n", "POST /root/FaCeva", fi.fP50, fi.fP99, fb.fP50, fb.fP99);
  std::printf("%-28s %10.0f %10.0f %10.0f %10.0f\n", "GET /root/QXV/1", ri.fP50, ri.fP99, rb.fP50, rb.fP99);
  std::printf(
      "%zu SMS calls: all at the gateway after %.2f s, measuring done at %.2f s, "
      "%zu right envelopes, the last at %.2f s (gateway delay %.1f s)\n",
      in_flight, reached_s, measured_by_s, right, all_replies_s, static_cast<double>(delay_ms) / 1000);
  // Ends the listener while the server object it was given still exists.
  listener.reset();
  // The latencies do not affect the exit status, but one missing or different SMS reply makes it
  // 1.
  return right == in_flight ? 0 : 1;
}
