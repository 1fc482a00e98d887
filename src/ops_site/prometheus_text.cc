/*
 * Builds a metrics page by appending to one string, so the order of calls is the order of the
 * text: Family first, then all samples of that family. The Sample overloads and Histogram write
 * name and labels through SampleHead, then the value and a line feed.
 */
#include "ops_site/prometheus_text.h"

#include <charconv>
#include <cmath>

namespace ops_site {

namespace {

void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string FormatDouble(double value) {
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (std::isnan(value)) return "NaN";
  char buffer[32];
  // The shortest form of a double takes at most 24 characters, so the buffer suffices; to_chars
  // writes no terminator, hence the explicit end.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string FormatDecimal(uint64_t value, unsigned decimals) {
  std::string digits = std::to_string(value);
  if (decimals == 0) return digits;
  // Pads so that one digit stays before the point: 25000 with 6 decimals becomes "0025000", then
  // "0.025000", then "0.025". Zero ends as "0", because the point stops the stripping.
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  digits.insert(digits.size() - decimals, 1, '.');
  while (digits.back() == '0') digits.pop_back();
  if (digits.back() == '.') digits.pop_back();
  return digits;
}

void TPrometheusText::Family(std::string_view name, std::string_view type, std::string_view help) {
  fText.append("# HELP ").append(name).append(" ").append(help).append("\n");
  fText.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void TPrometheusText::SampleHead(std::string_view name, std::initializer_list<TLabel> labels, TLabel extra) {
  fText.append(name);
  // `extra` counts as absent when its name is empty; without any label the braces are left out.
  if (labels.size() == 0 && extra.first.empty()) {
    fText += ' ';
    return;
  }
  fText += '{';
  bool first = true;
  auto append = [&](const TLabel& label) {
    if (!first) fText += ',';
    first = false;
    fText.append(label.first).append("=\"");
    AppendLabelValue(fText, label.second);
    fText += '"';
  };
  for (const TLabel& label : labels) append(label);
  if (!extra.first.empty()) append(extra);
  fText += "} ";
}

void TPrometheusText::Sample(std::string_view name, std::initializer_list<TLabel> labels, uint64_t value) {
  SampleHead(name, labels);
  fText.append(std::to_string(value)).append("\n");
}

void TPrometheusText::Sample(std::string_view name, std::initializer_list<TLabel> labels, double value) {
  SampleHead(name, labels);
  fText.append(FormatDouble(value)).append("\n");
}

void TPrometheusText::Histogram(std::string_view name, std::initializer_list<TLabel> labels,
                                const ops::THistogramFigures& figures, unsigned decimals) {
  const std::string bucket = std::string(name) + "_bucket";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < figures.fBounds.size(); ++i) {
    // Buckets are stored singly but shown as running totals: counts 3 and 2 appear as 3 and 5.
    cumulative += figures.fBuckets[i];
    // The label holds only a view, so this string must outlive the call below.
    const std::string bound = FormatDecimal(figures.fBounds[i], decimals);
    SampleHead(bucket, labels, {"le", bound});
    fText.append(std::to_string(cumulative)).append("\n");
  }
  // The +Inf bucket takes the total count, so it includes values above the last bound and equals
  // _count.
  SampleHead(bucket, labels, {"le", "+Inf"});
  fText.append(std::to_string(figures.fCount)).append("\n");
  SampleHead(std::string(name) + "_sum", labels);
  fText.append(FormatDecimal(figures.fSum, decimals)).append("\n");
  SampleHead(std::string(name) + "_count", labels);
  fText.append(std::to_string(figures.fCount)).append("\n");
}

}  // namespace ops_site
