// The verbose log's own cost per request: each thread writes the four lines
// that a POST /root/FaCeva writes (enter, server, reply body, leave), in the
// same calls and groups as the router, to a real log file. CPU time per
// iteration is the log's cost of one request on one thread; with more
// threads it shows what sharing the one line lock adds. BM_LineTexts is
// the part that each thread does outside the lock. Figures only.
//
//   taskset -c 0-6 build/bench/log_lines_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "diagnostics/line_format.h"
#include "diagnostics/log_interface.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/request_id.h"
#include "diagnostics/secret_mask.h"

namespace {

using diagnostics::TLogLevel;

constexpr std::string_view kReply = R"([{"Mama":"Ondrela","Tata":"Tibrus"},{"Mama":"Mirelvana","Tata":"DravinIU"}])";

struct TBenchLog {
  TBenchLog() {
    char pattern[] = "/tmp/velmarin-logbench.XXXXXX";
    fFolder = mkdtemp(pattern);
    diagnostics::TDiagLogOptions options;
    options.fFolder = fFolder + "/";
    options.fExecutableName = "velmarin";
    fLog = std::make_unique<diagnostics::TDiagLog>(std::move(options));
    diagnostics::SetLog(fLog.get());
  }
  ~TBenchLog() {
    diagnostics::SetLog(nullptr);
    fLog.reset();
    std::filesystem::remove_all(fFolder);
  }
  std::string fFolder;
  std::unique_ptr<diagnostics::TDiagLog> fLog;
};

TBenchLog* gLog = nullptr;

void OneRequest(const diagnostics::TRequestId& id) {
  const diagnostics::TRequestIdScope scope(id);
  diagnostics::TLogSink& log = diagnostics::Log();
  const auto started = std::chrono::steady_clock::now();
  const diagnostics::TLogNextLineKept enter_line;
  {
    std::string masked;
    log.WriteFormatAt(
        TLogLevel::sllEnter, diagnostics::LineClockMicros(started), "URI % % in=%",
        {"POST", diagnostics::MaskSecretParameters("root/FaCeva", masked), diagnostics::SizeText(65).View()});
  }
  const auto finished = std::chrono::steady_clock::now();
  const uint64_t micro = diagnostics::LineClockMicros(finished) - diagnostics::LineClockMicros(started);
  const diagnostics::TLogLineGroup closing_lines;
  diagnostics::TShortText status;
  status.AppendNumber(200);
  log.WriteFormat(TLogLevel::sllServer, " % % %/% %=% out=% in %",
                  {"", "POST", "root", "FaCeva", "Method", status.View(), diagnostics::SizeText(kReply.size()).View(),
                   diagnostics::ElapsedText(micro).View()});
  diagnostics::LogBody(TLogLevel::sllServiceReturn, kReply, 2048);
  log.WriteFormatAt(TLogLevel::sllLeave, diagnostics::LineClockMicros(finished), {}, {});
}

void BM_RequestLines(benchmark::State& state) {
  if (state.thread_index() == 0) gLog = new TBenchLog;
  const diagnostics::TRequestId id = diagnostics::MakeRequestId("");
  for (auto _ : state) OneRequest(id);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete gLog;
    gLog = nullptr;
  }
}
BENCHMARK(BM_RequestLines)->Threads(1)->Threads(2)->Threads(4)->Threads(7)->UseRealTime();

// The texts of those lines alone, as each thread builds them before it
// takes the lock: the two formatted lines, the reply's secret scan and its
// cleaning, the leave line's time and the request's id, into a buffer kept
// from one to the next.
void BM_LineTexts(benchmark::State& state) {
  std::string line;
  line.reserve(1024);
  for (auto _ : state) {
    line.clear();
    std::string masked;
    diagnostics::AppendFormatSanitized(
        line, "URI % % in=%",
        {"POST", diagnostics::MaskSecretParameters("root/FaCeva", masked), diagnostics::SizeText(65).View()});
    diagnostics::TShortText status;
    status.AppendNumber(200);
    diagnostics::AppendFormatSanitized(
        line, " % % %/% %=% out=% in %",
        {"", "POST", "root", "FaCeva", "Method", status.View(), diagnostics::SizeText(kReply.size()).View(),
         diagnostics::ElapsedText(16).View()});
    std::string storage;
    diagnostics::AppendSanitized(line, diagnostics::MaskSecretFields(kReply, storage));
    diagnostics::AppendElapsed(line, 16);
    benchmark::DoNotOptimize(line.data());
    benchmark::DoNotOptimize(diagnostics::MakeRequestId("").fText);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineTexts);

}  // namespace

BENCHMARK_MAIN();
