// The registration of the SOAP port: made once at start from the gateway's
// endpoint address and read-only afterwards (thread-safe to share).
//   - service namespace: the endpoint address itself;
//   - SOAP action of an operation: the SOAP 1.1 envelope namespace URI,
//     "#SMSService#" and the operation's name;
//   - UTF-8 messages, RPC style with SOAP encoding (the only style this
//     client writes).
#ifndef VELMARIN_GATEWAYS_SOAP_REGISTRATION_H_
#define VELMARIN_GATEWAYS_SOAP_REGISTRATION_H_

#include <string>
#include <string_view>

namespace gateways {

inline constexpr std::string_view kSoapMessageEncoding = "UTF-8";
inline constexpr std::string_view kSoapServiceName = "SMSService";

struct TSoapPortRegistration {
  std::string fEndpoint;   // where calls are posted
  std::string fNamespace;  // the service namespace (NS1)
  bool fAllowPlainHttp = false;

  // "<envelope namespace>#SMSService#<operation>".
  std::string SoapAction(std::string_view operation) const;
};

// The registration for the gateway at `endpoint` (empty: no gateway is
// configured and every call fails as a transport error).
TSoapPortRegistration RegisterSMSServicePort(std::string endpoint, bool allow_plain_http = false);

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_SOAP_REGISTRATION_H_
