// Walking a block of header lines, as the listener and the router build
// them: "Name: value" lines separated by `line_end`. Request headers reach
// handlers with "\r\n" but a handler may write bare "\n"; reading splits at
// "\n" (a value is trimmed, so the CR goes with it), while writing a reply
// splits at "\r\n" only, so the bytes a handler wrote go out as they are.
// Pure, thread-safe.
#ifndef VELMARIN_HTTP_HEADER_LINES_H_
#define VELMARIN_HTTP_HEADER_LINES_H_

#include <string_view>

namespace http {

// Calls `visit(line)` for each line of `headers`, in order, the line end
// left out; the text after the last line end is a line too. `visit`
// returns false to stop the walk.
template <typename TVisit>
void ForEachHeaderLine(std::string_view headers, std::string_view line_end, TVisit&& visit) {
  while (!headers.empty()) {
    const size_t end = headers.find(line_end);
    if (!visit(headers.substr(0, end)) || end == std::string_view::npos) return;
    headers.remove_prefix(end + line_end.size());
  }
}

}  // namespace http

#endif  // VELMARIN_HTTP_HEADER_LINES_H_
