/*
 * Serves the operations endpoints from one immutable object that all worker threads share without
 * a lock. InstallOperations builds it, which renders the OpenAPI text once, and gives the listener
 * a handler that keeps it alive. Each request enters through Serve, which drops the query, turns
 * unknown paths away, and passes GET to Answer and other verbs to NotAllowed; both fill the reply
 * in place and return the status.
 */
#include "ops_site/ops_site.h"

#include <memory>
#include <string_view>
#include <utility>

#include "diagnostics/log_writer.h"
#include "diagnostics/request_id.h"
#include "json/writer.h"
#include "ops/ops_counters.h"
#include "ops_site/docs_assets.h"
#include "ops_site/health.h"
#include "ops_site/metrics_exposition.h"
#include "ops_site/openapi_document.h"
#include "rest/error_reply.h"

namespace ops_site {

namespace {

constexpr std::string_view kJson = "application/json; charset=UTF-8";
constexpr std::string_view kDocsPrefix = "/docs";

class TOpsSite {
 public:
  TOpsSite(const rest::TRestHttpServer& listener, const rest::TRestServer& server, TOpsSiteOptions options)
      : fListener(listener),
        fOptions(std::move(options)),
        fOpenApi(OpenApiDocument(server, fOptions.fModel)),
        fMetricsSources{&server, &listener, fOptions.fLogLinesDropped} {}

  int Serve(transport::THttpServerRequest& ctxt) const {
    std::string_view path = ctxt.URL;
    // Without a '?' find returns npos and the whole path is kept; "/metrics?x=1" becomes
    // "/metrics".
    path = path.substr(0, path.find('?'));
    // Tested before the verb, so an unknown path is 404 for every verb and its reply fields stay
    // untouched.
    if (!Known(path)) return 404;
    const int status = ctxt.Method == "GET" ? Answer(path, ctxt) : NotAllowed(ctxt);
    // Must follow Answer and NotAllowed, which assign the header text and would wipe the line. An
    // ID that is missing or fails the check is not echoed.
    const std::string_view sent = ctxt.InHeader(rest::kRequestIdHeader);
    if (diagnostics::IsValidRequestId(sent)) {
      if (!ctxt.OutCustomHeaders.empty()) ctxt.OutCustomHeaders.append("\r\n");
      ctxt.OutCustomHeaders.append("X-Request-Id: ").append(sent);
    }
    return status;
  }

 private:
  static bool Known(std::string_view path) {
    if (path == "/metrics" || path == "/health/live" || path == "/health/ready" || path == "/openapi.json") {
      return true;
    }
    // An empty content type is how FindDocsAsset reports an unknown name. "/docs" itself looks up
    // the empty name.
    return path.substr(0, kDocsPrefix.size()) == kDocsPrefix &&
           !FindDocsAsset(path.substr(kDocsPrefix.size())).fContentType.empty();
  }

  static int NotAllowed(transport::THttpServerRequest& ctxt) {
    ctxt.OutContent = rest::ErrorReplyBody(405, "Method Not Allowed");
    ctxt.OutContentType.assign(kJson);
    ctxt.OutCustomHeaders.assign("Allow: GET");
    return 405;
  }

  int Answer(std::string_view path, transport::THttpServerRequest& ctxt) const {
    // The default for every GET; only the docs assets replace it, further down.
    ctxt.OutCustomHeaders.assign("Cache-Control: no-store");
    if (path == "/metrics") {
      ctxt.OutContent = MetricsText(fMetricsSources);
      ctxt.OutContentType.assign(kMetricsContentType);
      return 200;
    }
    if (path == "/health/live") {
      ctxt.OutContent.assign("{\"status\":\"live\"}");
      ctxt.OutContentType.assign(kJson);
      return 200;
    }
    if (path == "/health/ready") {
      const TReadiness readiness = CheckReadiness(fListener, fOptions.fDataFolder, fOptions.fStoreProblem);
      ctxt.OutContentType.assign(kJson);
      if (readiness.fReady) {
        ctxt.OutContent.assign("{\"status\":\"ready\"}");
        return 200;
      }
      ctxt.OutContent.assign("{\"status\":\"not ready\",\"reason\":");
      // Quoting escapes the reason, so any text in it leaves the body valid JSON.
      json::AppendQuoted(ctxt.OutContent, readiness.fReason);
      ctxt.OutContent.push_back('}');
      return 503;
    }
    if (path == "/openapi.json") {
      ctxt.OutContent = fOpenApi;
      ctxt.OutContentType.assign(kJson);
      return 200;
    }
    // Known has let only docs paths get this far. "/docs" and "/docs/" keep no-store; longer paths
    // may be cached for an hour.
    const TDocsAsset asset = FindDocsAsset(path.substr(kDocsPrefix.size()));
    ctxt.OutContent.assign(asset.fBody);
    ctxt.OutContentType.assign(asset.fContentType);
    // The viewer's files never change within one build.
    if (path.size() > kDocsPrefix.size() + 1) ctxt.OutCustomHeaders.assign("Cache-Control: max-age=3600");
    return 200;
  }

  const rest::TRestHttpServer& fListener;
  // Members are initialised in this order, and the two below read fOptions, so it must stay above
  // them.
  const TOpsSiteOptions fOptions;
  const std::string fOpenApi;
  const TMetricsSources fMetricsSources;
};

}  // namespace

void InstallOperations(rest::TRestHttpServer& listener, const rest::TRestServer& server, TOpsSiteOptions options) {
  (void)ops::ProcessStartSeconds();  // read while the process is young
  if (!options.fLogLinesDropped) {
    options.fLogLinesDropped = [] {
      // Looked up at each call, so a log replaced later is still the one counted; no log counts as
      // 0.
      diagnostics::TDiagLog* log = diagnostics::TDiagLogFamily::Instance().Current();
      return log != nullptr ? log->DroppedLines() : uint64_t{0};
    };
  }
  auto site = std::make_shared<const TOpsSite>(listener, server, std::move(options));
  listener.SetOutsideRootHandler([site](transport::THttpServerRequest& ctxt) { return site->Serve(ctxt); });
}

}  // namespace ops_site
