// Writing the Prometheus text exposition format (version 0.0.4): one
// family at a time, its HELP and TYPE lines, then its samples. Label values
// are escaped (backslash, double quote, line feed). Not thread-safe: one
// writer per reply.
#ifndef VELMARIN_OPS_SITE_PROMETHEUS_TEXT_H_
#define VELMARIN_OPS_SITE_PROMETHEUS_TEXT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "ops/histogram.h"

namespace ops_site {

using TLabel = std::pair<std::string_view, std::string_view>;

class TPrometheusText {
 public:
  // Starts a family: `type` is "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, std::initializer_list<TLabel> labels, uint64_t value);
  void Sample(std::string_view name, std::initializer_list<TLabel> labels, double value);
  // The _bucket, _sum and _count samples of a histogram family `name`;
  // the figures' integers are shown divided by 10^`decimals` (6: us as s).
  void Histogram(std::string_view name, std::initializer_list<TLabel> labels, const ops::THistogramFigures& figures,
                 unsigned decimals);

  const std::string& Text() const { return fText; }

 private:
  void SampleHead(std::string_view name, std::initializer_list<TLabel> labels, TLabel extra = {});
  std::string fText;
};

// Shortest text that reads back as `value` ("0.0001", "2.5", "+Inf").
std::string FormatDouble(double value);
// `value` / 10^`decimals` as an exact decimal ("0.025" for 25000 and 6).
std::string FormatDecimal(uint64_t value, unsigned decimals);

}  // namespace ops_site

#endif  // VELMARIN_OPS_SITE_PROMETHEUS_TEXT_H_
