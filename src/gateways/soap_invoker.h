// TSoapInvoker: what carries one SOAP operation to the gateway and brings
// its answer back (TSoapClient over HTTPS is the one implementation). The
// port builds the parameters; the invoker writes the envelope, posts it and
// reads the answer. Not thread-safe unless an implementation says so.
#ifndef VELMARIN_GATEWAYS_SOAP_INVOKER_H_
#define VELMARIN_GATEWAYS_SOAP_INVOKER_H_

#include <string>
#include <string_view>
#include <vector>

#include "gateways/soap_envelope.h"
#include "gateways/soap_result.h"

namespace gateways {

class TSoapInvoker {
 public:
  virtual ~TSoapInvoker() = default;
  // The text of the answer's result element, or the failure's one message.
  virtual TSoapResult<std::string> Invoke(std::string_view operation, const std::vector<TSoapParam>& params) = 0;
};

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_SOAP_INVOKER_H_
