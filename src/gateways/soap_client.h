// TSoapClient: carries SOAP operations to the gateway over HTTPS. Each call
// writes the envelope, POSTs it to the registered endpoint with
//   SOAPAction: "<action>"
//   Content-Type: text/xml; charset=utf-8
//   User-Agent: kSoapUserAgent
// and reads the answer (soap_answer.h). A failure of the exchange itself
// (no endpoint configured, name resolution, connection, TLS, time-out, an
// answer past kMaxSoapAnswerBytes) gives
//   "<description> - URL:<endpoint> - SOAPAction:<action>".
// Redirects are not followed: a 3xx answer fails the call with its status,
// and the caller's key never travels to another address.
//
// One client serves the calls of one service request; they share its
// HttpsClient, hence its connection. Request bodies are never logged (they
// carry the caller's key). Not thread-safe: one thread at a time.
#ifndef VELMARIN_GATEWAYS_SOAP_CLIENT_H_
#define VELMARIN_GATEWAYS_SOAP_CLIENT_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateways/https_client.h"
#include "gateways/soap_invoker.h"
#include "gateways/soap_registration.h"

namespace gateways {

inline constexpr std::string_view kSoapUserAgent = "Velmarin SOAP client/1.0";

// No call may wait forever: connecting, and then each wait for the next
// byte of the exchange, are bounded.
struct TSoapTimeouts {
  std::chrono::milliseconds fConnect = kDefaultConnectTimeout;
  std::chrono::milliseconds fResponse = kDefaultResponseTimeout;
};

class TSoapClient final : public TSoapInvoker {
 public:
  // `registration` must outlive the client.
  TSoapClient(const TSoapPortRegistration& registration, std::unique_ptr<HttpsClient> https,
              TSoapTimeouts timeouts = {});

  TSoapResult<std::string> Invoke(std::string_view operation, const std::vector<TSoapParam>& params) override;

 private:
  const TSoapPortRegistration& fRegistration;
  std::unique_ptr<HttpsClient> fHttps;
  const TSoapTimeouts fTimeouts;
};

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_SOAP_CLIENT_H_
