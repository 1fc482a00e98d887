#include "http/header_value.h"

#include "base/text.h"
#include "http/header_lines.h"

namespace http {

std::string_view FindHeaderValue(std::string_view headers, std::string_view name) {
  std::string_view value;
  ForEachHeaderLine(headers, "\n", [&](std::string_view line) {
    if (line.size() > name.size() && line[name.size()] == ':' && base::StartsWithIgnoreCase(line, name)) {
      value = base::Trim(line.substr(name.size() + 1));
      return false;
    }
    return true;
  });
  return value;
}

}  // namespace http
