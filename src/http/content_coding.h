// Content codings that the transport can apply to reply bodies and remove
// from request bodies, and the rule for which replies are worth coding.
// Pure data and functions; thread-safe.
#ifndef VELMARIN_HTTP_CONTENT_CODING_H_
#define VELMARIN_HTTP_CONTENT_CODING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace http {

// One registered coding ("gzip"): how to apply and remove it, and the
// smallest reply body it is applied to.
struct TContentCoding {
  using TCompress = base::TStatus (*)(std::string_view input, std::string& out);
  using TDecompress = base::TStatus (*)(std::string_view input, uint64_t max_output, std::string& out);

  std::string fName;
  TCompress fCompress = nullptr;
  TDecompress fDecompress = nullptr;
  size_t fMinSize = 0;
};

// True for content types worth compressing: those starting (case ignored)
// with "text/", "image/svg", "image/x-ico", "application/json",
// "application/xml" or "application/javascript".
bool IsCompressibleContentType(std::string_view content_type);
// True for the textual ones among them (all but the two image types): a
// body of such a type reads as text, in a log line for instance.
bool IsTextualContentType(std::string_view content_type);

}  // namespace http

#endif  // VELMARIN_HTTP_CONTENT_CODING_H_
