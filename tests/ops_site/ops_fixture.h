// Helpers of the operations tests: GET over a real socket, and reading one
// sample out of the Prometheus text.
#ifndef VELMARIN_TESTS_OPS_OPS_FIXTURE_H_
#define VELMARIN_TESTS_OPS_OPS_FIXTURE_H_

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/wire_client.h"

namespace ops_site_test {

inline wire::TReply Get(uint16_t port, std::string_view path, std::string_view extra = {}) {
  std::string request = "GET ";
  request.append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n").append(extra).append("Connection: close\r\n\r\n");
  return wire::Exchange(port, request);
}

// The value of the sample line that starts with `series` (name and labels
// exactly as exposed, e.g. `x_total{a="b"}`), or -1 when there is none.
inline double SampleValue(const std::string& text, std::string_view series) {
  size_t at = 0;
  while ((at = text.find(series, at)) != std::string::npos) {
    const bool line_start = at == 0 || text[at - 1] == '\n';
    const size_t after = at + series.size();
    if (line_start && after < text.size() && text[after] == ' ') return std::stod(text.substr(after + 1));
    at = after;
  }
  return -1;
}

// True when scripts/test runs the suite: it installed the outside tools, so
// a missing one is a failure there, not a reason to skip.
inline bool ToolsRequired() {
  const char* required = std::getenv("VELMARIN_REQUIRE_TOOLS");
  return required != nullptr && std::string_view(required) == "1";
}

}  // namespace ops_site_test

// Skips the test for want of an outside tool, or fails it where the tools
// must be there.
#define OPS_SKIP_WITHOUT_TOOL(message)      \
  do {                                      \
    if (::ops_site_test::ToolsRequired()) { \
      FAIL() << message;                    \
    }                                       \
    GTEST_SKIP() << message;                \
  } while (false)

#endif  // VELMARIN_TESTS_OPS_OPS_FIXTURE_H_
