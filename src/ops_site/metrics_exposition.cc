/*
 * Builds the metrics reply in the Prometheus text format. MetricsText passes one TPrometheusText
 * through the Write functions, which announce a family and then add its samples, so the order of
 * the calls matters. The figures come from the process counters, from the router and listener
 * named in TMetricsSources, and from ReadProcessFigures. Counters are read one after another while
 * other threads keep adding, so figures in one reply need not agree exactly.
 */
#include "ops_site/metrics_exposition.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "ops/ops_counters.h"
#include "ops_site/process_figures.h"
#include "ops_site/prometheus_text.h"
#include "rest/uri_method.h"

namespace ops_site {

namespace {

constexpr unsigned kMicroDecimals = 6;

// Holds views only, so the strings behind them must live until the sample is written.
struct TRouteName {
  std::string_view fName;
  std::string_view fKind;
};

// Turns a route slot back into a name, in the order root, tables, services. With 3 tables and 2
// services, slot 0 is the root, 1 to 3 are tables, 4 and 5 are services, and 6 upwards is "other".
// The router's numbering must follow the same order, or counts appear under the wrong name.
TRouteName RouteName(const rest::TRestServer& server, size_t slot) {
  const size_t tables = server.TableNames().size();
  const size_t services = server.Services().size();
  // Must come before the other tests, because an overfull last slot would otherwise carry the name
  // of one route. With 20 tables and 12 services there are 33 routes for 32 slots: slot 31 holds
  // the last two services and is shown as "other". With 11 services the last one has slot 31 to
  // itself and keeps its name.
  if (slot == ops::kRouteSlots - 1 && 1 + tables + services > ops::kRouteSlots) return {"other", "other"};
  if (slot == 0) return {"", "root"};
  if (slot <= tables) return {server.TableNames()[slot - 1], "table"};
  if (slot <= tables + services) return {server.Services()[slot - 1 - tables].fName, "service"};
  return {"other", "other"};
}

// Slots above 0 equal the router's verb ordinals, so the cast restores the verb. Slot 0 can mix
// several verbs and has no single name.
std::string_view VerbName(size_t slot) {
  return slot == 0 ? std::string_view("other") : rest::MethodName(static_cast<rest::TURIMethod>(slot));
}

void WriteRequests(TPrometheusText& out, const rest::TRestServer& server) {
  const ops::TRequestCounters& requests = ops::Counters().fRequests;
  out.Family("velmarin_http_requests_total", "counter",
             "Requests answered by the router, by verb, route (table or service; empty for the root) and status.");
  // Visits 12 x 32 x 20 = 7680 combinations, and Count adds up 32 shards for each, so more slots
  // or shards make every reading dearer.
  for (size_t verb = 0; verb < ops::kVerbSlots; ++verb) {
    for (size_t route = 0; route < ops::kRouteSlots; ++route) {
      for (size_t status = 0; status < ops::kStatusSlots.size(); ++status) {
        const uint64_t count = requests.Count(verb, route, status);
        // Leaves out combinations that never occurred, which keeps the reply short; a series
        // therefore first appears with a count above zero. The names are looked up only after this
        // test.
        if (count == 0) continue;
        const TRouteName name = RouteName(server, route);
        const std::string status_text = status == 0 ? "other" : std::to_string(ops::kStatusSlots[status]);
        // The kind label keeps a table and a service of the same name apart.
        out.Sample("velmarin_http_requests_total",
                   {{"method", VerbName(verb)}, {"route", name.fName}, {"kind", name.fKind}, {"status", status_text}},
                   count);
      }
    }
  }
  out.Family("velmarin_http_request_duration_seconds", "histogram", "Time the router took per request.");
  // One histogram covers all verbs, routes and statuses, hence no labels.
  out.Histogram("velmarin_http_request_duration_seconds", {}, requests.Latency().Sum(), kMicroDecimals);
  const ops::TRequestTotals totals = requests.Totals();
  out.Family("velmarin_http_request_body_bytes_total", "counter", "Request body bytes the router received.");
  out.Sample("velmarin_http_request_body_bytes_total", {}, totals.fInBytes);
  out.Family("velmarin_http_response_body_bytes_total", "counter",
             "Reply body bytes the router produced (before compression).");
  out.Sample("velmarin_http_response_body_bytes_total", {}, totals.fOutBytes);
}

void WriteConnections(TPrometheusText& out, const TMetricsSources& sources) {
  // A single snapshot serves the open, busy, idle and peak figures below.
  const rest::TStatisticsSnapshot snapshot = sources.fServer->Statistics().Snapshot();
  const uint64_t open = snapshot.fClientsCurrent;
  const uint64_t busy = snapshot.fCurrentRequestCount;
  out.Family("velmarin_http_requests_in_progress", "gauge", "Requests inside the router now.");
  out.Sample("velmarin_http_requests_in_progress", {}, busy);
  out.Family("velmarin_connections_open", "gauge", "Open client connections.");
  out.Sample("velmarin_connections_open", {}, open);
  out.Family("velmarin_connections_idle", "gauge", "Open client connections without a request inside the router.");
  // The operands are unsigned: 5 open and 7 busy would wrap to a huge number, so the gauge stops
  // at 0.
  out.Sample("velmarin_connections_idle", {}, open > busy ? open - busy : uint64_t{0});
  // A peak, not the limit (the limit is VELMARIN_MAX_CONNECTIONS).
  out.Family("velmarin_connections_peak", "gauge", "The most client connections open at once so far.");
  out.Sample("velmarin_connections_peak", {}, snapshot.fClientsMax);
  out.Family("velmarin_memory_budget_in_use_bytes", "gauge",
             "Bytes of request bodies and replies that connections hold against the memory budget.");
  // Without a listener the gauge is still written, as 0.
  out.Sample("velmarin_memory_budget_in_use_bytes", {},
             sources.fListener != nullptr ? sources.fListener->MemoryInUse() : uint64_t{0});
}

// Needs no server, so these families are written even when the router's are left out.
void WriteStore(TPrometheusText& out) {
  const ops::TWriteLockCounters& lock = ops::Counters().fWriteLock;
  out.Family("velmarin_write_lock_acquired_total", "counter", "Table writes and batches that took the write lock.");
  out.Sample("velmarin_write_lock_acquired_total", {}, lock.Acquired());
  out.Family("velmarin_write_lock_wait_seconds_total", "counter", "Time spent waiting for the write lock.");
  out.Sample("velmarin_write_lock_wait_seconds_total", {}, static_cast<double>(lock.WaitMicroSec()) / 1e6);
  out.Family("velmarin_write_lock_timeouts_total", "counter",
             "Writes that did not get the write lock in time (answered 408).");
  out.Sample("velmarin_write_lock_timeouts_total", {}, lock.TimedOut());

  const ops::TFlushCounters& flush = ops::Counters().fFlush;
  out.Family("velmarin_flushes_total", "counter", "Writes of the data file (Flush, first save, save at stop).");
  out.Sample("velmarin_flushes_total", {}, flush.Count());
  out.Family("velmarin_flush_failures_total", "counter", "Writes of the data file that failed.");
  out.Sample("velmarin_flush_failures_total", {}, flush.Failures());
  out.Family("velmarin_flush_last_ok", "gauge", "1 unless the latest write of the data file failed.");
  // Starts at 1 before any write, since the flag starts true. CheckReadiness reads the same flag,
  // so a 0 here goes with a service that is not ready.
  out.Sample("velmarin_flush_last_ok", {}, uint64_t{flush.LastOk() ? 1u : 0u});
  out.Family("velmarin_flush_duration_seconds", "histogram", "Time per write of the data file.");
  out.Histogram("velmarin_flush_duration_seconds", {}, flush.Duration().Sum(), kMicroDecimals);

  const ops::TJournalFigures& journal = ops::Counters().fJournal;
  out.Family("velmarin_journal_syncs_total", "counter", "Syncs (group commits) of the write-ahead journal.");
  out.Sample("velmarin_journal_syncs_total", {}, journal.Syncs());
  out.Family("velmarin_journal_sync_failures_total", "counter", "Journal syncs that failed.");
  out.Sample("velmarin_journal_sync_failures_total", {}, journal.SyncFailures());
  out.Family("velmarin_journal_last_sync_ok", "gauge", "1 unless the latest journal sync failed.");
  // Recovered sets this back to 1 without a sync, while the failure count above keeps its value.
  out.Sample("velmarin_journal_last_sync_ok", {}, uint64_t{journal.LastSyncOk() ? 1u : 0u});
  out.Family("velmarin_journal_records_per_sync", "histogram", "Records made durable by one journal sync.");
  out.Histogram("velmarin_journal_records_per_sync", {}, journal.RecordsPerSync().Sum(), 0);
  out.Family("velmarin_journal_checkpoints_total", "counter", "Checkpoints of the journal into the data file.");
  out.Sample("velmarin_journal_checkpoints_total", {}, journal.Checkpoints());
  out.Family("velmarin_journal_checkpoint_failures_total", "counter", "Checkpoints that failed.");
  out.Sample("velmarin_journal_checkpoint_failures_total", {}, journal.CheckpointFailures());
  out.Family("velmarin_journal_checkpoint_duration_seconds", "histogram", "Time per checkpoint.");
  out.Histogram("velmarin_journal_checkpoint_duration_seconds", {}, journal.CheckpointDuration().Sum(), kMicroDecimals);

  // All zero on the memory engine.
  const ops::TDatabaseFigures& db = ops::Counters().fDatabase;
  out.Family("velmarin_pg_pool_in_use", "gauge", "Reader connections to PostgreSQL lent to a request now.");
  // The count is signed; a reading of -1 cast straight to unsigned would show as
  // 18446744073709551615, so negative values become 0 first.
  out.Sample("velmarin_pg_pool_in_use", {}, static_cast<uint64_t>(std::max<int64_t>(0, db.PoolInUse())));
  out.Family("velmarin_pg_pool_waits_total", "counter", "Reads that found no reader connection free.");
  out.Sample("velmarin_pg_pool_waits_total", {}, db.PoolWaits());
  out.Family("velmarin_pg_pool_timeouts_total", "counter", "Reads that got none in time (answered 503).");
  out.Sample("velmarin_pg_pool_timeouts_total", {}, db.PoolTimeouts());
  out.Family("velmarin_pg_gate_waits_total", "counter", "Waits for the write gate that every instance shares.");
  out.Sample("velmarin_pg_gate_waits_total", {}, db.GateWaits());
  out.Family("velmarin_pg_gate_wait_seconds_total", "counter", "Time spent waiting for the shared write gate.");
  out.Sample("velmarin_pg_gate_wait_seconds_total", {}, static_cast<double>(db.GateWaitMicroSec()) / 1e6);
  out.Family("velmarin_pg_gate_timeouts_total", "counter", "Waits for the shared write gate that ran out (408).");
  out.Sample("velmarin_pg_gate_timeouts_total", {}, db.GateTimeouts());
  out.Family("velmarin_pg_commit_groups_total", "counter", "Transactions that carried one or more table writes.");
  out.Sample("velmarin_pg_commit_groups_total", {}, db.Groups());
  out.Family("velmarin_pg_writes_per_commit_group", "histogram", "Table writes carried by one transaction.");
  out.Histogram("velmarin_pg_writes_per_commit_group", {}, db.WritesPerGroup().Sum(), 0);
  out.Family("velmarin_pg_reconnects_total", "counter", "Connections to PostgreSQL made again after a loss.");
  out.Sample("velmarin_pg_reconnects_total", {}, db.Reconnects());
}

void WriteGateways(TPrometheusText& out) {
  // Both lists are indexed by the enum values of TGateway and TGatewayOutcome and must keep their
  // order. A new enum value with a raised count but no name here still compiles and gets an empty
  // label.
  constexpr std::array<std::string_view, ops::kGatewayCount> kGateways = {"soap", "advert"};
  constexpr std::array<std::string_view, ops::kOutcomeCount> kOutcomes = {"ok", "refused", "transport_error",
                                                                          "timeout"};
  const ops::TGatewayCounters& gateways = ops::Counters().fGateways;
  out.Family("velmarin_gateway_sends_total", "counter", "SMS sends by gateway and outcome.");
  // Unlike the requests, zero counts are written too: all 2 x 4 = 8 series exist from the first
  // reading, so the first failure shows as a rise from 0.
  for (size_t g = 0; g < ops::kGatewayCount; ++g) {
    for (size_t o = 0; o < ops::kOutcomeCount; ++o) {
      out.Sample("velmarin_gateway_sends_total", {{"gateway", kGateways[g]}, {"outcome", kOutcomes[o]}},
                 gateways.Count(static_cast<ops::TGateway>(g), static_cast<ops::TGatewayOutcome>(o)));
    }
  }
  out.Family("velmarin_gateway_send_duration_seconds", "histogram", "Time per SMS send, by gateway.");
  // Split by gateway only; the outcomes share one histogram.
  for (size_t g = 0; g < ops::kGatewayCount; ++g) {
    out.Histogram("velmarin_gateway_send_duration_seconds", {{"gateway", kGateways[g]}},
                  gateways.Latency(static_cast<ops::TGateway>(g)).Sum(), kMicroDecimals);
  }
}

}  // namespace

std::string MetricsText(const TMetricsSources& sources) {
  TPrometheusText out;
  // Without a server the request and connection families are missing altogether, not shown as
  // zero.
  if (sources.fServer != nullptr) {
    WriteRequests(out, *sources.fServer);
    WriteConnections(out, sources);
  }
  WriteStore(out);
  WriteGateways(out);
  out.Family("velmarin_log_lines_dropped_total", "counter", "Diagnostic log lines lost to failed writes.");
  // An unset callback counts as no lines lost.
  out.Sample("velmarin_log_lines_dropped_total", {},
             sources.fLogLinesDropped ? sources.fLogLinesDropped() : uint64_t{0});
  out.Family("process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.");
  // Changes only with a new process, which tells a restart from counters that fell back to zero.
  out.Sample("process_start_time_seconds", {}, ops::ProcessStartSeconds());
  // Read once, so the four process samples below come from the same call.
  const TProcessFigures process = ReadProcessFigures();
  out.Family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
  out.Sample("process_cpu_seconds_total", {}, process.fCpuSeconds);
  out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out.Sample("process_resident_memory_bytes", {}, process.fResidentBytes);
  out.Family("process_open_fds", "gauge", "Number of open file descriptors.");
  out.Sample("process_open_fds", {}, process.fOpenDescriptors);
  out.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
  out.Sample("process_max_fds", {}, process.fMaxDescriptors);
  out.Family("velmarin_build_info", "gauge", "Always 1; the labels name the build.");
  // The value carries nothing; the version is in the label, so a new build starts a new series.
  out.Sample("velmarin_build_info", {{"version", VELMARIN_VERSION}}, uint64_t{1});
  return out.Text();
}

}  // namespace ops_site
