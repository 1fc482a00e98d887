/*
 * Builds the port registration and composes SOAPAction texts, which depend on the operation name
 * but not on the endpoint.
 */
#include "gateways/soap_registration.h"

#include "gateways/soap_envelope.h"

namespace gateways {

std::string TSoapPortRegistration::SoapAction(std::string_view operation) const {
  std::string action(kSoapEnvelopeNamespace);
  action.append("#").append(kSoapServiceName).append("#").append(operation);
  return action;
}

TSoapPortRegistration RegisterSMSServicePort(std::string endpoint, bool allow_plain_http) {
  TSoapPortRegistration registration;
  // Must copy before the next line moves from `endpoint`.
  registration.fNamespace = endpoint;
  registration.fEndpoint = std::move(endpoint);
  registration.fAllowPlainHttp = allow_plain_http;
  return registration;
}

}  // namespace gateways
