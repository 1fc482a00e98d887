// The text of GET /metrics: the process's operational counters
// (ops/ops_counters.h), the router's statistics and the listener's
// connection and memory figures, in the Prometheus text format 0.0.4.
//
// Reading takes no global lock: the counters are summed over their shards,
// the statistics snapshot takes only the small per-shard locks that the
// Stat service takes too, and the connection count takes the transport's
// registry lock once. Thread-safe; allocates only the reply.
#ifndef VELMARIN_OPS_SITE_METRICS_EXPOSITION_H_
#define VELMARIN_OPS_SITE_METRICS_EXPOSITION_H_

#include <cstdint>
#include <functional>
#include <string>

#include "rest/listener.h"
#include "rest/rest_server.h"

namespace ops_site {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

struct TMetricsSources {
  const rest::TRestServer* fServer = nullptr;        // statistics and route names
  const rest::TRestHttpServer* fListener = nullptr;  // memory budget in use
  // Log lines lost to failed writes; unset: 0.
  std::function<uint64_t()> fLogLinesDropped;
};

std::string MetricsText(const TMetricsSources& sources);

}  // namespace ops_site

#endif  // VELMARIN_OPS_SITE_METRICS_EXPOSITION_H_
