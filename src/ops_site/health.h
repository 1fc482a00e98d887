// Readiness of the service for GET /health/ready: the listener accepts
// connections, the data folder is writable, the tables' database (if any)
// can be reached, and the latest write of the
// data file (and the latest journal sync, once a journal reports) did not
// fail. One access(2) call and a few atomic loads: cheap enough for a probe
// every second. Thread-safe.
#ifndef VELMARIN_OPS_SITE_HEALTH_H_
#define VELMARIN_OPS_SITE_HEALTH_H_

#include <functional>
#include <string>

#include "rest/listener.h"

namespace ops_site {

struct TReadiness {
  bool fReady = false;
  std::string fReason;  // why not, for the 503 reply; empty when ready
};

// `store_problem` (when set) says why the tables' database cannot be
// reached, or "" when it can.
TReadiness CheckReadiness(const rest::TRestHttpServer& listener, const std::string& data_folder,
                          const std::function<std::string()>& store_problem = {});

}  // namespace ops_site

#endif  // VELMARIN_OPS_SITE_HEALTH_H_
