// The OpenAPI 3.1 description of the REST interface, built once at start
// from what the server really has: the model's tables with their fields and
// the JSON form of each field kind, the list parameters, the row, BLOB and
// batch paths, and every registered service (the service methods with their
// request document and result envelope, the built-in services, and a
// generic entry for any other), with the error reply. Built from the same
// objects the router uses, so it cannot drift from the code.
//
// Pure function of its inputs; thread-safe.
#ifndef VELMARIN_OPS_SITE_OPENAPI_DOCUMENT_H_
#define VELMARIN_OPS_SITE_OPENAPI_DOCUMENT_H_

#include <string>

#include "model/data_model.h"
#include "rest/rest_server.h"

namespace ops {

// The document as compact JSON. `model` may be null (a server without
// tables: only the services are described).
std::string OpenApiDocument(const rest::TRestServer& server, const model::TSQLModel* model);

}  // namespace ops

#endif  // VELMARIN_OPS_SITE_OPENAPI_DOCUMENT_H_
