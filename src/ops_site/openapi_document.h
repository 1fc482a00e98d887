// The OpenAPI 3.1 description of the service as it answers, built once at
// start from what the server really has: the model's tables (row and write
// schemas, list parameters, the SQL subset, row, BLOB and object-form batch
// paths), every registered service with its verbs, sub-paths and real
// content types, SELECT at the root, the operations endpoints, and the CORS
// pre-flight on every path. Built from the same objects the router uses, so
// it cannot drift from the code; the tools tests hold it to the wire.
//
// Pure function of its inputs; thread-safe.
#ifndef VELMARIN_OPS_SITE_OPENAPI_DOCUMENT_H_
#define VELMARIN_OPS_SITE_OPENAPI_DOCUMENT_H_

#include <string>

#include "model/data_model.h"
#include "rest/rest_server.h"

namespace ops_site {

// The document as compact JSON. `model` may be null (a server without
// tables: only the services are described).
std::string OpenApiDocument(const rest::TRestServer& server, const model::TSQLModel* model);

}  // namespace ops_site

#endif  // VELMARIN_OPS_SITE_OPENAPI_DOCUMENT_H_
