/*
 * Turns the server's counters into a JSON tree and answers it as XML, indented JSON or compact
 * JSON. StatService reads the query into a TStatOptions, lets StatObject build the tree and then
 * picks the form. Monitor, made of AppendInputOutput and AppendTimes, gives a table or method the
 * same figures that the top level shows for all requests. Raw times are in microseconds and raw
 * sizes in bytes, each paired with a readable text.
 */
#include "services/stat_service.h"

#include <ctime>

#include "base/text.h"
#include "diagnostics/log_interface.h"
#include "json/writer.h"
#include "rest/rest_server.h"
#include "services/system_figures.h"
#include "services/value_forms.h"

namespace services {

namespace {

using json::TValue;

// JSON integers are signed here, so a counter keeps its value up to 2^63 - 1.
TValue Count(uint64_t value) { return TValue::Integer(static_cast<int64_t>(value)); }

TValue Time(uint64_t micro_sec) {
  return TValue::Object(
      {{"MicroSec", Count(micro_sec)}, {"Text", TValue::String(diagnostics::FormatElapsed(micro_sec))}});
}

TValue Size(uint64_t bytes) {
  return TValue::Object({{"Bytes", Count(bytes)}, {"Text", TValue::String(diagnostics::FormatSize(bytes))}});
}

// Expects a rate already divided by time, as PerSecond returns it; only the unit text is added
// here.
TValue Throughput(uint64_t bytes_per_sec) {
  return TValue::Object(
      {{"BytesPerSec", Count(bytes_per_sec)}, {"Text", TValue::String(diagnostics::FormatSize(bytes_per_sec) + "/s")}});
}

// `amount` per second of processing time.
uint64_t PerSecond(uint64_t amount, uint64_t micro_sec) {
  // Nothing has been timed yet, so the rate is 0 rather than a division by zero.
  if (micro_sec == 0) return 0;
  // The product is formed in floating point because amount times a million could overflow 64 bits.
  // The fraction is dropped: 3 tasks in 2000 microseconds give 1500, and 1 task in 3000000 gives
  // 0.
  return static_cast<uint64_t>(static_cast<double>(amount) * 1e6 / static_cast<double>(micro_sec));
}

// The members every set of task counters shows, in this order.
void AppendInputOutput(json::TObject& out, const rest::TMonitorFigures& figures) {
  out.emplace_back("Input", Size(figures.fInput));
  out.emplace_back("Output", Size(figures.fOutput));
  // The divisor is the summed processing time, not the time since the server started, so idle
  // periods do not lower the rate.
  out.emplace_back("InputThroughput", Throughput(PerSecond(figures.fInput, figures.fTotalMicroSec)));
  out.emplace_back("OutputThroughput", Throughput(PerSecond(figures.fOutput, figures.fTotalMicroSec)));
}

void AppendTimes(json::TObject& out, const rest::TMonitorFigures& figures) {
  out.emplace_back("TaskCount", Count(figures.fTaskCount));
  out.emplace_back("TotalTime", Time(figures.fTotalMicroSec));
  out.emplace_back("LastTime", Time(figures.fLastMicroSec));
  out.emplace_back("MinimalTime", Time(figures.fMinimalMicroSec));
  // Integer division: 10 tasks in 25 microseconds average 2. Without any task the average is 0,
  // which also avoids dividing by zero.
  out.emplace_back("AverageTime", Time(figures.fTaskCount == 0 ? 0 : figures.fTotalMicroSec / figures.fTaskCount));
  out.emplace_back("MaximalTime", Time(figures.fMaximalMicroSec));
  out.emplace_back("PerSec", Count(PerSecond(figures.fTaskCount, figures.fTotalMicroSec)));
  out.emplace_back("Errors", Count(figures.fErrors));
}

// Takes one set of figures, so the same code serves a table's reads, its writes and a single
// method.
TValue Monitor(const rest::TMonitorFigures& figures) {
  json::TObject out;
  AppendInputOutput(out, figures);
  AppendTimes(out, figures);
  return TValue::Object(std::move(out));
}

TValue Tables(const rest::TRestServer& server) {
  json::TObject tables;
  // Index i ties a table's name to its statistics, so both lists must keep the same order.
  for (size_t i = 0; i < server.TableNames().size(); ++i) {
    const rest::TTableStatistics& table = server.TableStatistics(static_cast<int>(i));
    tables.emplace_back(server.TableNames()[i],
                        TValue::Object({{"Read", Monitor(table.fRead.Sum())}, {"Write", Monitor(table.fWrite.Sum())}}));
  }
  return TValue::Object(std::move(tables));
}

TValue Methods(const rest::TRestServer& server) {
  json::TObject methods;
  for (const rest::TRestServer::TServiceEntry& entry : server.Services()) {
    // The name under which the service was registered becomes the member name.
    methods.emplace_back(entry.fName, Monitor(entry.fStatistics->Figures()));
  }
  return TValue::Object(std::move(methods));
}

// Calls `visit(name, value)` for each "name[=value]" of a query text.
template <typename TVisit>
void ForEachParameter(std::string_view parameters, TVisit&& visit) {
  // Cuts one pair off the front per round. For "withtables&format=1" the visits are ("withtables",
  // "") and then ("format", "1"). An empty text gives no visit, and a trailing "&" adds none.
  while (!parameters.empty()) {
    const size_t amp = parameters.find('&');
    // Without a further "&", amp is npos and substr takes all that is left.
    const std::string_view pair = parameters.substr(0, amp);
    const size_t equals = pair.find('=');
    // Only the first "=" splits, so "a=b=c" gives the value "b=c". Both parts are views into the
    // query text and are passed on without any percent-decoding.
    visit(pair.substr(0, equals), equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (amp == std::string_view::npos) break;
    parameters.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string UtcDateText(std::time_t when) {
  // Zeroed and local to the call; gmtime_r fills it without the shared buffer that gmtime uses, so
  // several threads can format dates at once.
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  // A four-digit year makes 20 characters, which fits the buffer with its closing null. A time of
  // 0 gives "1970-01-01T00:00:00Z".
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

TValue StatObject(const rest::TRestServer& server, const TStatOptions& options) {
  // The general counters below all come from this one copy. The thread count, the tables and the
  // methods are read separately afterwards, so they may be slightly newer.
  const rest::TStatisticsSnapshot stats = server.Statistics().Snapshot();
  json::TObject out;
  out.emplace_back("StartDate", TValue::String(UtcDateText(stats.fStartDate)));
  out.emplace_back("Success", Count(stats.fSuccess));
  out.emplace_back("ServiceMethod", Count(stats.fServiceMethod));
  out.emplace_back("ServiceInterface", Count(stats.fServiceInterface));
  out.emplace_back("OutcomingFiles", Count(stats.fOutcomingFiles));
  out.emplace_back("CurrentThreadCount", Count(ProcessThreadCount()));
  out.emplace_back("Created", Count(stats.fCreated));
  out.emplace_back("Read", Count(stats.fRead));
  out.emplace_back("Updated", Count(stats.fUpdated));
  out.emplace_back("Deleted", Count(stats.fDeleted));
  out.emplace_back("ClientsCurrent", Count(stats.fClientsCurrent));
  out.emplace_back("ClientsMax", Count(stats.fClientsMax));
  out.emplace_back("CurrentRequestCount", Count(stats.fCurrentRequestCount));
  AppendInputOutput(out, stats.fRequests);
  // Stands between the two groups of request figures, which is why they are appended by two
  // functions; Monitor calls the same two without a member in between.
  out.emplace_back("Processing", TValue::Bool(stats.fCurrentRequestCount > 0));
  AppendTimes(out, stats.fRequests);
  out.emplace_back("LastError", TValue::String(stats.fLastError));
  // The optional parts come last, so asking for them leaves the order of the fixed members
  // unchanged.
  if (options.fTables) out.emplace_back("tables", Tables(server));
  if (options.fMethods) out.emplace_back("methods", Methods(server));
  // Neither interface services nor sessions exist in this server.
  if (options.fInterfaces) out.emplace_back("interfaces", TValue::Array());
  if (options.fSessions) out.emplace_back("sessions", TValue::Array());
  return TValue::Object(std::move(out));
}

void StatService(rest::TRestServerURIContext& ctxt) {
  TStatOptions options;
  bool human_readable = false;
  bool find_service = false;
  // The value is dropped, so the mere presence of a name counts: "withtables=0" still adds the
  // tables. Names can come in any order or repeat, since a flag is only ever switched on; unknown
  // names are passed over.
  ForEachParameter(ctxt.Parameters, [&](std::string_view name, std::string_view) {
    if (base::EqualsIgnoreCase(name, "withtables")) {
      options.fTables = true;
    } else if (base::EqualsIgnoreCase(name, "withmethods")) {
      options.fMethods = true;
    } else if (base::EqualsIgnoreCase(name, "withinterfaces")) {
      options.fInterfaces = true;
    } else if (base::EqualsIgnoreCase(name, "withsessions")) {
      options.fSessions = true;
    } else if (base::EqualsIgnoreCase(name, "withall")) {
      // The four values follow the order in which TStatOptions declares its flags; a new flag
      // needs its value here too.
      options = {true, true, true, true};
    } else if (base::EqualsIgnoreCase(name, "format")) {
      human_readable = true;
    } else if (base::EqualsIgnoreCase(name, "findservice")) {
      find_service = true;
    }
  });
  // Comes before StatObject, so this answer overrides every other parameter and form and no
  // counters are gathered for it.
  if (find_service) return ctxt.Returns("[]");
  const TValue stats = StatObject(ctxt.Server, options);
  // Tested first, so "/xml" wins even when the query also holds "format".
  if (base::EqualsIgnoreCase(ctxt.URIBlobFieldName, "xml")) {
    ctxt.Returns(XmlDocument("Stats", stats), 200, kXmlContentType);
  } else if (human_readable || base::EqualsIgnoreCase(ctxt.URIBlobFieldName, "json")) {
    ctxt.Returns(HumanReadableJson(stats));
  } else {
    ctxt.Returns(json::ToJson(stats));
  }
}

}  // namespace services
