/*
 * Decodes in one left-to-right pass into a new string, so decoded bytes are not decoded again:
 * "%2541" gives "%41".
 */
#include "http/url_decode.h"

#include "base/hex.h"

namespace http {

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // This bound covers both digit reads, so "%4" at the end is copied unchanged.
    const int high = c == '%' && i + 2 < text.size() ? base::HexDigitValue(text[i + 1]) : -1;
    const int low = high >= 0 ? base::HexDigitValue(text[i + 2]) : -1;
    if (c == '+') {
      out.push_back(' ');
    } else if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace http
