// GET /metrics against the real listener: the text passes promtool, the
// request counters rise by exactly the requests made (one client, then eight
// at once), and the write lock, Flush and journal families are there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ops/ops_counters.h"
#include "ops_site/ops_fixture.h"
#include "support/temp_folder.h"
#include "support/wire_server.h"

namespace ops_site_test {
namespace {

// Reads the metrics text over HTTP before and after known traffic and compares the differences, so
// counts left by an earlier test do not matter. Scrape fetches one series and FaCevaRequests makes
// the traffic, from one thread or from several. The server runs in this process, which lets a test
// also raise a counter directly through ops::Counters(). One test hands the whole text to promtool
// when that is installed.
constexpr const char* kFaCevaSeries =
    "velmarin_http_requests_total{method=\"POST\",route=\"FaCeva\",kind=\"service\",status=\"200\"}";
// Has no labels, unlike the series above, so it covers more than one route.
constexpr const char* kLatencyCount = "velmarin_http_request_duration_seconds_count";

// SampleValue gives a negative number for a series that is not in the text. Here that counts as 0,
// so a labelled series that first appears with its first request still yields the right
// difference: 40 - 0 = 40.
double Scrape(uint16_t port, std::string_view series) {
  const wire::TReply reply = Get(port, "/metrics");
  EXPECT_EQ(reply.fStatus, 200);
  const double value = SampleValue(reply.fBody, series);
  return value < 0 ? 0 : value;
}

// Sends all its requests one after another over a single connection. It returns void because the
// ASSERT macros need that, and a failed one leaves only this helper: the caller goes on.
void FaCevaRequests(uint16_t port, int count) {
  wire::TWireClient client(port);
  ASSERT_TRUE(client.Connected());
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(client.Send(wire::Post("/root/FaCeva", wire::kFaCevaRequest)));
    wire::TReply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    ASSERT_EQ(reply.fStatus, 200);
  }
}

TEST(MetricsTest, TheExpositionPassesPromtool) {
  wire::TWireServer server;
  FaCevaRequests(server.Port(), 3);
  EXPECT_EQ(Get(server.Port(), "/root/QXVKind?select=*").fStatus, 200);
  EXPECT_EQ(Get(server.Port(), "/root/NoSuchTable").fStatus, 400);
  // Records a gateway timeout by hand, so the labelled gateway series looked for below is there
  // without a message being sent.
  ops::Counters().fGateways.Sent(ops::TGateway::kAdvert, ops::TGatewayOutcome::kTimeout, 30000000);
  const wire::TReply reply = Get(server.Port(), "/metrics");
  ASSERT_EQ(reply.fStatus, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* family :
       {"velmarin_http_request_duration_seconds_bucket{le=\"+Inf\"}", "velmarin_http_request_body_bytes_total",
        "velmarin_connections_open", "velmarin_connections_idle", "velmarin_write_lock_timeouts_total",
        "velmarin_flush_failures_total", "velmarin_journal_syncs_total", "velmarin_journal_records_per_sync_count",
        "velmarin_journal_checkpoints_total", "velmarin_pg_commit_groups_total", "velmarin_pg_pool_timeouts_total",
        "velmarin_pg_gate_timeouts_total", "velmarin_log_lines_dropped_total", "velmarin_memory_budget_in_use_bytes",
        "process_start_time_seconds", "velmarin_connections_peak", "velmarin_build_info{version=\"1.0.0\"}",
        "velmarin_gateway_sends_total{gateway=\"advert\",outcome=\"timeout\"}"}) {
    // At least 0 means present: a counter that still stands at 0 passes, a missing series comes
    // back negative and fails.
    EXPECT_GE(SampleValue(reply.fBody, family), 0) << family;
  }
  // The connection that carries this very scrape is open while the text is made, hence at least 1.
  EXPECT_GE(SampleValue(reply.fBody, "velmarin_connections_open"), 1);
  EXPECT_GE(SampleValue(reply.fBody, "velmarin_connections_peak"), 1);
  EXPECT_EQ(reply.fBody.find("velmarin_connections_max"), std::string::npos) << "renamed: it is a peak";
  EXPECT_EQ(SampleValue(reply.fBody, "velmarin_build_info{version=\"1.0.0\"}"), 1);
  // The process figures, within what this process plainly has.
  EXPECT_GT(SampleValue(reply.fBody, "process_cpu_seconds_total"), 0);
  // 1 << 20 is 1048576 bytes, a floor of one mebibyte.
  EXPECT_GT(SampleValue(reply.fBody, "process_resident_memory_bytes"), 1 << 20);
  const double open = SampleValue(reply.fBody, "process_open_fds");
  EXPECT_GE(open, 4);  // standard streams and the listening socket at least
  EXPECT_GE(SampleValue(reply.fBody, "process_max_fds"), open);

  // The checks above have run by now, so a machine without promtool loses only the format check.
  if (::access("/usr/bin/promtool", X_OK) != 0) {
    OPS_SKIP_WITHOUT_TOOL("promtool is not installed (scripts/install-deps installs Debian's prometheus package)");
  }
  testing_support::TTempFolder folder("velmarin-metrics");
  const std::filesystem::path file = folder.Path() / "metrics.txt";
  // The unnamed stream closes the file at the end of the statement, before promtool reads it as
  // its standard input.
  std::ofstream(file) << reply.fBody;
  const std::string command = "/usr/bin/promtool check metrics < " + file.string() + " > " +
                              (folder.Path() / "promtool.out").string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream out(folder.Path() / "promtool.out");
  const std::string said((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << said;
}

TEST(MetricsTest, RequestsRaiseTheCountersByExactlyTheirNumber) {
  wire::TWireServer server;
  constexpr int kRequests = 40;
  const double before = Scrape(server.Port(), kFaCevaSeries);
  const double latency_before = Scrape(server.Port(), kLatencyCount);
  FaCevaRequests(server.Port(), kRequests);
  EXPECT_EQ(Scrape(server.Port(), kFaCevaSeries) - before, kRequests);
  // The scrapes between the two readings are requests as well, so an exact 40 also shows that
  // reading /metrics does not raise this count.
  EXPECT_EQ(Scrape(server.Port(), kLatencyCount) - latency_before, kRequests);

  constexpr int kClients = 8;
  const double before_parallel = Scrape(server.Port(), kFaCevaSeries);
  std::vector<std::thread> clients;
  // The lambda holds references to locals of this test, which the joins below keep valid. Joining
  // before the next scrape also makes sure that all 8 * 40 = 320 replies have been read.
  for (int i = 0; i < kClients; ++i) clients.emplace_back([&] { FaCevaRequests(server.Port(), kRequests); });
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(Scrape(server.Port(), kFaCevaSeries) - before_parallel, kClients * kRequests);
}

TEST(MetricsTest, WritesCountTheWriteLockAndFlushesTheirDuration) {
  wire::TWireServer server;
  const uint16_t port = server.Port();
  const double acquired = Scrape(port, "velmarin_write_lock_acquired_total");
  const double flushes = Scrape(port, "velmarin_flushes_total");
  const double flush_count = Scrape(port, "velmarin_flush_duration_seconds_count");
  // The series for a successful add. Its route label is the table name and its kind is table,
  // where FaCeva above has kind service.
  constexpr const char* kAdded =
      "velmarin_http_requests_total{method=\"POST\",route=\"QXVKind\",kind=\"table\",status=\"201\"}";
  const double added = Scrape(port, kAdded);
  EXPECT_EQ(wire::Exchange(port, wire::Post("/root/QXVKind", "{\"Name\":\"Urgent\"}")).fStatus, 201);
  std::string flush = "PUT /root/Flush HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(wire::Exchange(port, flush).fStatus, 200);
  // The add takes the write lock (Flush is a service: it does not); the
  // Flush writes the file.
  EXPECT_EQ(Scrape(port, "velmarin_write_lock_acquired_total") - acquired, 1);
  EXPECT_EQ(Scrape(port, "velmarin_flushes_total") - flushes, 1);
  // The duration histogram has to count the same single Flush as the plain counter.
  EXPECT_EQ(Scrape(port, "velmarin_flush_duration_seconds_count") - flush_count, 1);
  EXPECT_EQ(Scrape(port, kAdded) - added, 1);
}

}  // namespace
}  // namespace ops_site_test
