// Decoding of URL query values. Pure, thread-safe; never throws (except
// std::bad_alloc).
#ifndef VELMARIN_HTTP_URL_DECODE_H_
#define VELMARIN_HTTP_URL_DECODE_H_

#include <string>
#include <string_view>

namespace http {

// "%XX" becomes the byte XX, "+" a blank; a "%" without two hexadecimal
// digits stays as written.
std::string UrlDecode(std::string_view text);

}  // namespace http

#endif  // VELMARIN_HTTP_URL_DECODE_H_
