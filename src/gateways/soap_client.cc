#include "gateways/soap_client.h"

#include "base/text.h"
#include "diagnostics/log_interface.h"
#include "gateways/soap_answer.h"
#include "gateways/soap_envelope.h"

namespace gateways {

TSoapClient::TSoapClient(const TSoapPortRegistration& registration, std::unique_ptr<HttpsClient> https,
                         TSoapTimeouts timeouts)
    : fRegistration(registration), fHttps(std::move(https)), fTimeouts(timeouts) {}

TSoapResult<std::string> TSoapClient::Invoke(std::string_view operation, const std::vector<TSoapParam>& params) {
  const std::string action = fRegistration.SoapAction(operation);
  const std::string& endpoint = fRegistration.fEndpoint;
  const auto transport_failure = [&](std::string_view description) {
    return TSoapResult<std::string>::Failed(
        base::FormatPercent("% - URL:% - SOAPAction:%", {description, endpoint, action}));
  };
  if (endpoint.empty()) return transport_failure("No SOAP gateway is configured (VELMARIN_SOAP_URL)");

  THttpsRequest request;
  request.fUrl = endpoint;
  request.fMethod = "POST";
  request.fHeaderLines = {
      "SOAPAction: \"" + action + "\"",
      "Content-Type: text/xml; charset=utf-8",
      "User-Agent: " + std::string(kSoapUserAgent),
  };
  request.fBody = BuildSoapEnvelope(fRegistration.fNamespace, operation, params);
  request.fConnectTimeout = fTimeouts.fConnect;
  request.fResponseTimeout = fTimeouts.fResponse;
  request.fMaxAnswerBytes = kMaxSoapAnswerBytes;
  request.fAllowPlainHttp = fRegistration.fAllowPlainHttp;
  request.fFollowRedirects = false;

  const auto started = std::chrono::steady_clock::now();
  THttpsResponse response;
  base::TStatus status = fHttps->Execute(request, response);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  diagnostics::LogFormat(diagnostics::TLogLevel::sllClient, "SOAP % % status=% out=% in=% %",
                         {operation, endpoint, status.IsOk() ? std::to_string(response.fStatusCode) : "failed",
                          diagnostics::FormatSize(request.fBody.size()), diagnostics::FormatSize(response.fBody.size()),
                          diagnostics::FormatElapsed(static_cast<uint64_t>(elapsed))});
  if (!status.IsOk()) return transport_failure(status.Message());
  return ReadSoapAnswer({response.fStatusCode, response.fReasonPhrase, response.fContentType, response.fBody},
                        endpoint);
}

}  // namespace gateways
