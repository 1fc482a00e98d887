/*
 * Builds one JSON object describing the running process and its machine, out of the server's
 * counters, the kernel figures from system_figures and the recorded exceptions. The counters come
 * from a single snapshot, while the machine figures are read one by one as their members are
 * added. The processor sampler belongs to the caller, because its figure compares with an earlier
 * reading that must survive between requests.
 */
#include "services/server_info.h"

#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>

#include "base/exe_path.h"
#include "diagnostics/exception_history.h"
#include "diagnostics/log_interface.h"
#include "rest/rest_server.h"
#include "services/stat_service.h"

#ifndef VELMARIN_VERSION
// Used when the build defines no version of its own; a definition from outside has to be a quoted
// string as well.
#define VELMARIN_VERSION "0.0.0"
#endif

namespace services {

namespace {

using json::TValue;

std::string HostName() {
  // The buffer is zeroed and gethostname gets one byte less than its size, so a name cut short
  // still ends in a null. A failing call gives an empty name.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

std::string MemoryUseText() {
  const TMemoryFigures memory = SystemMemory();
  // Unsigned subtraction would wrap if the available figure exceeded the total. With a total of
  // 8000 and 6000 available, used is 2000 and the percentage 25; an unreadable total gives 0 for
  // both.
  const uint64_t used = memory.fTotal > memory.fAvailable ? memory.fTotal - memory.fAvailable : 0;
  const uint64_t percent = memory.fTotal == 0 ? 0 : used * 100 / memory.fTotal;
  return "system " + std::to_string(percent) + "% used (" + diagnostics::FormatSize(used) + " of " +
         diagnostics::FormatSize(memory.fTotal) + "), process peak " +
         diagnostics::FormatSize(ProcessPeakResidentBytes());
}

std::string MemoryFreeText() {
  const TMemoryFigures memory = SystemMemory();
  return diagnostics::FormatSize(memory.fAvailable) + "/" + diagnostics::FormatSize(memory.fTotal);
}

}  // namespace

TValue ServerInfoObject(rest::TRestServer& server, TCpuSampler& cpu) {
  const rest::TStatisticsSnapshot stats = server.Statistics().Snapshot();
  json::TArray exceptions;
  for (diagnostics::TExceptionEntry& entry : diagnostics::RecentExceptions()) {
    // Moves the text out, so the entry is spent after this step.
    exceptions.push_back(TValue::String(std::move(entry.fText)));
  }
  json::TObject out;
  out.emplace_back("nowutc", TValue::String(UtcDateText(std::time(nullptr))));
  out.emplace_back("timestamp", TValue::Integer(server.ServerTimestamp()));
  out.emplace_back("exe", TValue::String(base::ExecutableName()));
  out.emplace_back("version", TValue::String(VELMARIN_VERSION));
  out.emplace_back("host", TValue::String(HostName()));
  // Changes the sampler's state when its window is full; otherwise it may return the text of an
  // earlier request.
  out.emplace_back("cpu", TValue::String(cpu.Text()));
  out.emplace_back("mem", TValue::String(MemoryUseText()));
  out.emplace_back("memused", TValue::String(diagnostics::FormatSize(ProcessResidentBytes())));
  out.emplace_back("memfree", TValue::String(MemoryFreeText()));
  out.emplace_back("diskfree", TValue::String(DiskFreeText()));
  out.emplace_back("exception", TValue::Array(std::move(exceptions)));
  out.emplace_back("started", TValue::String(UtcDateText(stats.fStartDate)));
  out.emplace_back("clients", TValue::Integer(static_cast<int64_t>(stats.fClientsCurrent)));
  out.emplace_back("methods", TValue::Integer(static_cast<int64_t>(stats.fServiceMethod)));
  out.emplace_back("interfaces", TValue::Integer(static_cast<int64_t>(stats.fServiceInterface)));
  out.emplace_back("total", TValue::Integer(static_cast<int64_t>(stats.fRequests.fTaskCount)));
  out.emplace_back("time", TValue::String(diagnostics::FormatElapsed(stats.fRequests.fTotalMicroSec)));
  return TValue::Object(std::move(out));
}

}  // namespace services
