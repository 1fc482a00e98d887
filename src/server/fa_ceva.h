// FaCeva: the sample service. Checks that the body has the shape of an order
// document and answers a fixed list of two records. Stateless, thread-safe.
#ifndef VELMARIN_SERVER_FA_CEVA_H_
#define VELMARIN_SERVER_FA_CEVA_H_

#include <string>

#include "rest/uri_context.h"

namespace server {

// The fixed answer, as JSON.
const std::string& FaCevaSampleJson();

// The service: raises EDocumentError (the router answers 500) when the
// body does not have the expected shape.
void FaCeva(rest::TRestServerURIContext& ctxt);

}  // namespace server

#endif  // VELMARIN_SERVER_FA_CEVA_H_
