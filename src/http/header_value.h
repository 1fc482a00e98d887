// Looking up one header in a block of "Name: value" lines separated by
// "\r\n" (or "\n"), as the listener builds them. Pure, thread-safe.
#ifndef VELMARIN_HTTP_HEADER_VALUE_H_
#define VELMARIN_HTTP_HEADER_VALUE_H_

#include <string_view>

namespace http {

// The value of the first line of `headers` whose name equals `name`
// (ignoring case) followed by ":", trimmed; empty if none. The result
// points into `headers`.
std::string_view FindHeaderValue(std::string_view headers, std::string_view name);

}  // namespace http

#endif  // VELMARIN_HTTP_HEADER_VALUE_H_
