#include "gateways/advert_gateway.h"

#include "base/text.h"
#include "diagnostics/log_interface.h"
#include "gateways/advert_request.h"
#include "gateways/curl_https_client.h"

namespace gateways {

using diagnostics::TLogLevel;

THttpsRequest AdvertRequest(const TAdvertGatewayOptions& options, std::string_view auth_key, std::string body) {
  THttpsRequest request;
  request.fMethod = "POST";
  request.fUrl = "https://" + options.fHost + std::string(kAdvertPath);
  // The gateway has always been sent exactly these lines; the final comma
  // of Accept is part of them.
  request.fHeaderLines = {
      "Accept: application/json, text/plain; q=0.9, text/html;q=0.8,",
      "Accept-Charset: UTF-8, *;q=0.8",
      "Content-Type: application/json",
      "Authorization: " + PercentEncodeKey(auth_key),
      "User-Agent: " + std::string(kGatewayUserAgent),
  };
  request.fBody = std::move(body);
  request.fConnectTimeout = options.fConnectTimeout;
  request.fResponseTimeout = options.fResponseTimeout;
  return request;
}

base::TStatus TAdvertGateway::Post(std::string_view auth_key, std::string body, THttpsResponse& response) const {
  // Cleared first, so the early return below leaves no earlier answer behind.
  response = THttpsResponse();
  if (fOptions.fHost.empty()) {
    return base::TStatus::IoError("no gateway host is configured (VELMARIN_ADVERT_HOST is not set)");
  }
  // `body` is moved from here on; the log line takes its size from the request.
  const THttpsRequest request = AdvertRequest(fOptions, auth_key, std::move(body));
  diagnostics::TLogSink& log = diagnostics::Log();
  if (log.IsEnabled(TLogLevel::sllClient)) {
    log.Write(TLogLevel::sllClient,
              base::FormatPercent("POST % out=%", {request.fUrl, diagnostics::FormatSize(request.fBody.size())}));
  }
  // The steady clock keeps the elapsed time right when the system time is changed.
  const auto started = std::chrono::steady_clock::now();
  TCurlHttpsClient client({fOptions.fCaFile});
  base::TStatus status = client.Execute(request, response);
  // IsOk covers the exchange alone: an answer of 503 is logged as "status=503", not as "failed".
  if (log.IsEnabled(TLogLevel::sllClient)) {
    const auto micro =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const std::string elapsed = diagnostics::FormatElapsed(static_cast<uint64_t>(micro.count()));
    log.Write(TLogLevel::sllClient,
              status.IsOk() ? base::FormatPercent("POST % status=% in=% in %",
                                                  {request.fUrl, std::to_string(response.fStatusCode),
                                                   diagnostics::FormatSize(response.fBody.size()), elapsed})
                            : base::FormatPercent("POST % failed: % in %", {request.fUrl, status.Message(), elapsed}));
  }
  return status;
}

}  // namespace gateways
