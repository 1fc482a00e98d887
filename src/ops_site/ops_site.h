// The operations endpoints, served by the listener beside the REST root
// (never under it, so no reply of the REST interface changes):
//   GET /metrics       the Prometheus text (metrics_exposition.h)
//   GET /health/live   200 {"status":"live"} while the process serves
//   GET /health/ready  200 {"status":"ready"}, or 503 {"status":"not ready","reason":"..."}
//   GET /openapi.json  the OpenAPI 3.1 description, built at installation
//   GET /docs          a page that renders it, with its fixed assets
// Other verbs on these paths get 405; other paths 404, as before. A request
// that sent X-Request-Id gets it back.
//
// Thread-safety: the handler runs on any worker thread; everything it reads
// is fixed at installation or made of atomics.
#ifndef VELMARIN_OPS_SITE_OPS_SITE_H_
#define VELMARIN_OPS_SITE_OPS_SITE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "model/data_model.h"
#include "rest/listener.h"
#include "rest/rest_server.h"

namespace ops_site {

struct TOpsSiteOptions {
  // The folder whose writability readiness checks; empty: not checked.
  std::string fDataFolder;
  // The tables to describe; null: none.
  const model::TSQLModel* fModel = nullptr;
  // Why the tables' database cannot be reached, empty when it can (never
  // waits); unset: the tables need none.
  std::function<std::string()> fStoreProblem;
  // Log lines lost; unset: the process log's count.
  std::function<uint64_t()> fLogLinesDropped;
};

// Builds the endpoints (the OpenAPI document among them) and installs them
// as the listener's outside-root handler. Call before listener.Start();
// `server` and the model must outlive the listener.
void InstallOperations(rest::TRestHttpServer& listener, const rest::TRestServer& server, TOpsSiteOptions options);

}  // namespace ops_site

#endif  // VELMARIN_OPS_SITE_OPS_SITE_H_
