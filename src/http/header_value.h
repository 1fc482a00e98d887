// Looking up one header in a block of "Name: value" lines separated by
// "\r\n" (or "\n"), as the listener builds them. Pure, thread-safe.
#ifndef VELMARIN_REST_HEADER_VALUE_H_
#define VELMARIN_REST_HEADER_VALUE_H_

#include <string_view>

namespace rest {

// The value of the first line of `headers` whose name equals `name`
// (ignoring case) followed by ":", trimmed; empty if none. The result
// points into `headers`.
std::string_view FindHeaderValue(std::string_view headers, std::string_view name);

}  // namespace rest

#endif  // VELMARIN_REST_HEADER_VALUE_H_
