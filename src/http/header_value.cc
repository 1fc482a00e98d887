#include "http/header_value.h"

#include <cstring>

#include "base/text.h"

namespace http {

std::string_view FindHeaderValue(std::string_view headers, std::string_view name) {
  // Each line start is tried where it stands: a line can only match when
  // the byte after the name is the colon, which rules out most lines with
  // one compare, and the next line is found with one search for its LF.
  const char* at = headers.data();
  const char* const end = at + headers.size();
  while (at < end) {
    const size_t left = static_cast<size_t>(end - at);
    const void* lf = std::memchr(at, '\n', left);
    const char* const line_end = lf != nullptr ? static_cast<const char*>(lf) : end;
    const size_t length = static_cast<size_t>(line_end - at);
    if (length > name.size() && at[name.size()] == ':' &&
        base::EqualsIgnoreCase(std::string_view(at, name.size()), name)) {
      return base::Trim(std::string_view(at + name.size() + 1, length - name.size() - 1));
    }
    if (lf == nullptr) break;
    at = line_end + 1;
  }
  return {};
}

}  // namespace http
