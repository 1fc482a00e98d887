/*
 * Matches a content type against a list of prefixes, so parameters do not matter: `text/html;
 * charset=utf-8` passes by its `text/`.
 */
#include "http/content_coding.h"

#include "base/text.h"

namespace http {

bool IsCompressibleContentType(std::string_view content_type) {
  static constexpr std::string_view kCompressible[] = {
      "text/", "image/svg", "image/x-ico", "application/json", "application/xml", "application/javascript"};
  for (std::string_view prefix : kCompressible) {
    if (base::StartsWithIgnoreCase(content_type, prefix)) return true;
  }
  return false;
}

}  // namespace http
