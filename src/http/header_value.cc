#include "http/header_value.h"

#include "base/text.h"

namespace http {

std::string_view FindHeaderValue(std::string_view headers, std::string_view name) {
  while (!headers.empty()) {
    const size_t end = headers.find('\n');
    const std::string_view line = headers.substr(0, end);
    if (line.size() > name.size() && line[name.size()] == ':' && base::StartsWithIgnoreCase(line, name)) {
      return base::Trim(line.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    headers.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace http
