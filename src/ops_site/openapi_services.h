// The services in the OpenAPI document: the registered method services (the
// program's four with their request document and result envelope, the
// built-in ones with their verbs, sub-paths and real content types, and a
// generic entry for any other), SELECT at the root, and the operations
// endpoints beside the root (health, metrics, this document and its page).
//
// Pure functions; thread-safe.
#ifndef VELMARIN_OPS_SITE_OPENAPI_SERVICES_H_
#define VELMARIN_OPS_SITE_OPENAPI_SERVICES_H_

#include <string>

#include "ops_site/openapi_json.h"

namespace ops_site::openapi {

// Adds /<root>/<name> (and its sub-paths) for the service registered as `name`.
void AddServicePaths(TValue& paths, const std::string& root, const std::string& name);

// Adds GET /<root> with the sql parameter.
void AddRootPath(TValue& paths, const std::string& root);

// Adds /health/live, /health/ready, /metrics, /openapi.json and /docs.
void AddOperationsPaths(TValue& paths);

// Adds the components the services refer to.
void AddServiceSchemas(TValue& schemas);

}  // namespace ops_site::openapi

#endif  // VELMARIN_OPS_SITE_OPENAPI_SERVICES_H_
