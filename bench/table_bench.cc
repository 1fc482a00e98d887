// Throughput of the table resources over real HTTP on loopback, beside the
// FaCeva service measured in the same run:
//   GET /root/QXV/<id>                 one row of a 1,000,000-row table
//   GET /root/QXV?...&where=Kind=<k>   a filtered list (1,000 of 1,000,000 rows)
//   GET /root/AuthGroup?where=Ident='<x>'  one row by a unique field of a
//                                      1,000,000-row table (its hash index)
//   GET /root/QXV?where=Ident='<x>'    the same on a field without an index:
//                                      a scan of 1,000,000 rows
//   POST /root/Batch                   100,000 POST items in one request
// The server (router, table resources, listener and its worker threads)
// runs in this process; the clients are benchmark threads with one
// keep-alive connection each. Figures only; nothing is asserted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>
#include <memory>
#include <random>
#include <string>

#include "model/data_model.h"
#include "resources/table_rest.h"
#include "rest/listener.h"
#include "server/fa_ceva.h"
#include "server/memory_rest_server.h"
#include "table_bench_client.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int64_t kKinds = 1000;  // each Kind value matches kRows / kKinds rows
constexpr int64_t kBatchItems = 100000;
constexpr std::string_view kFaCevaRequest =
    "{\"TipDocument\":\"F\",\"Documente\":[{\"Items\":[{\"Cant\":2,\"HH\":\"x\"}]}]}";

// The service's tables without a data file, FaCeva beside them, behind the
// listener on a free loopback port.
class TBenchServer {
 public:
  TBenchServer()
      : fServer(std::make_unique<server::TMemoryRestServer>("TORMServer", model::DataModel("root"), "")),
        fTables(*fServer) {
    fServer->ServiceMethodRegister("FaCeva", [](rest::TRestServerURIContext& ctxt) { server::FaCeva(ctxt); });
    fServer->SetTableResources(&fTables);
    store::TRestStorageInMemory& qxv = *fServer->StorageByName("QXV");
    for (int64_t i = 1; i <= kRows; ++i) {
      qxv.EngineAdd("{\"Ident\":\"q-" + std::to_string(i) + "\",\"Kind\":" + std::to_string(1 + i % kKinds) +
                    ",\"MetaData\":{\"n\":" + std::to_string(i) + "}}");
    }
    store::TRestStorageInMemory& groups = *fServer->StorageByName("AuthGroup");
    for (int64_t i = 1; i <= kRows; ++i) {
      groups.EngineAdd("{\"Ident\":\"g-" + std::to_string(i) + "\",\"SessionTimeout\":" + std::to_string(i % 60) + "}");
    }
    fListener = std::make_unique<rest::TRestHttpServer>(0, *fServer);
    fListener->SetAccessControlAllowOrigin("*");
    fListener->Start();
  }
  ~TBenchServer() { fListener.reset(); }

  uint16_t Port() const { return fListener->Port(); }

 private:
  std::unique_ptr<server::TMemoryRestServer> fServer;
  resources::TTableRest fTables;
  std::unique_ptr<rest::TRestHttpServer> fListener;
};

void Check(int status, int expected, benchmark::State& state) {
  if (status != expected) state.SkipWithError(("unexpected status " + std::to_string(status)).c_str());
}

void FaCeva(benchmark::State& state, const TBenchServer* server) {
  bench::TBenchClient client(server->Port());
  for (auto _ : state) Check(client.Exchange("POST", "/root/FaCeva", kFaCevaRequest), 200, state);
  state.SetItemsProcessed(state.iterations());
}

void GetRow(benchmark::State& state, const TBenchServer* server) {
  bench::TBenchClient client(server->Port());
  std::mt19937_64 random(static_cast<uint64_t>(state.thread_index()) + 1);
  std::uniform_int_distribution<int64_t> ids(1, kRows);
  for (auto _ : state) Check(client.Exchange("GET", "/root/QXV/" + std::to_string(ids(random))), 200, state);
  state.SetItemsProcessed(state.iterations());
}

void FilteredList(benchmark::State& state, const TBenchServer* server) {
  bench::TBenchClient client(server->Port());
  std::mt19937_64 random(static_cast<uint64_t>(state.thread_index()) + 1);
  std::uniform_int_distribution<int64_t> kinds(1, kKinds);
  for (auto _ : state) {
    Check(client.Exchange("GET", "/root/QXV?select=RowID,Ident&where=Kind%3D" + std::to_string(kinds(random))), 200,
          state);
  }
  state.SetItemsProcessed(state.iterations());
}

// GET /root/<table>?select=*&where=Ident='<prefix><n>', n drawn from every row.
void WhereIdent(benchmark::State& state, const TBenchServer* server, const char* table, const char* prefix) {
  bench::TBenchClient client(server->Port());
  std::mt19937_64 random(static_cast<uint64_t>(state.thread_index()) + 1);
  std::uniform_int_distribution<int64_t> ids(1, kRows);
  const std::string start = std::string("/root/") + table + "?select=*&where=Ident%3D%27" + prefix;
  for (auto _ : state) Check(client.Exchange("GET", start + std::to_string(ids(random)) + "%27"), 200, state);
  state.SetItemsProcessed(state.iterations());
}

void Batch(benchmark::State& state, const TBenchServer* server) {
  std::string body = "[";
  for (int64_t i = 0; i < kBatchItems; ++i) {
    if (i > 0) body += ',';
    body += "\"POST@QXVServer\",{\"FileName\":\"file-" + std::to_string(i) + "\",\"QXV\":" + std::to_string(1 + i) + "}";
  }
  body += ']';
  bench::TBenchClient client(server->Port());
  for (auto _ : state) Check(client.Exchange("POST", "/root/Batch", body), 200, state);
  state.SetItemsProcessed(state.iterations() * kBatchItems);
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}

// Keeps each run's items per second, in run order, so the summary can set
// every figure beside FaCeva's from the same run.
class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so a saved run reads cleanly.
  TSummaryReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto found = run.counters.find("items_per_second");
      if (found != run.counters.end() && !run.error_occurred) fRates.emplace_back(run.benchmark_name(), found->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintSummary() const {
    std::printf("\nSame run, per second; each figure beside FaCeva with as many client threads:\n");
    for (const auto& [name, rate] : fRates) {
      const size_t threads_at = name.find("/threads:");
      const std::string threads = threads_at == std::string::npos ? "/threads:1" : name.substr(threads_at);
      const double faceva = Rate("FaCeva/real_time" + threads);
      const bool batch = name.starts_with("Batch");
      std::printf("  %-44s %10.0f %s", name.c_str(), rate, batch ? "rows" : "requests");
      if (batch) std::printf(" (%.2f batches)", rate / kBatchItems);
      if (faceva > 0) std::printf("   FaCeva%s: %.0f requests (ratio %.3f)", threads.c_str(), faceva, rate / faceva);
      std::printf("\n");
    }
  }

 private:
  double Rate(const std::string& name) const {
    for (const auto& [run, rate] : fRates) {
      if (run == name) return rate;
    }
    return 0;
  }

  std::vector<std::pair<std::string, double>> fRates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("Loading %lld rows into QXV and AuthGroup...\n", static_cast<long long>(kRows));
  std::fflush(stdout);
  TBenchServer server;
  for (int threads : {1, 4}) {
    benchmark::RegisterBenchmark("FaCeva", FaCeva, &server)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("GET_QXV_id", GetRow, &server)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("GET_QXV_where_Kind", FilteredList, &server)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("GET_AuthGroup_where_Ident", WhereIdent, &server, "AuthGroup", "g-")
        ->Threads(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark("GET_QXV_where_Ident_scan", WhereIdent, &server, "QXV", "q-")
        ->Threads(threads)
        ->UseRealTime();
  }
  // Each iteration adds 100,000 rows to QXVServer.
  benchmark::RegisterBenchmark("Batch_100000_POST", Batch, &server)->Iterations(3)->UseRealTime()->Unit(
      benchmark::kMillisecond);
  TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
