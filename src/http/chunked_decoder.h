// TChunkedDecoder: decodes a chunked request body incrementally, as its
// bytes arrive. Chunk extensions and trailer fields are read and dropped.
//
// Thread-compatible: one decoder per body. Reset() before the next body.
#ifndef VELMARIN_HTTP_CHUNKED_DECODER_H_
#define VELMARIN_HTTP_CHUNKED_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request_head.h"

namespace http {

class TChunkedDecoder {
 public:
  void Reset() { *this = TChunkedDecoder(); }

  // Consumes a prefix of `input`, appending the decoded data to `body`;
  // `consumed` tells how many bytes were used (the rest belongs to what
  // follows, or waits for more input).
  // - kIncomplete: all of `input` that can be used now was used.
  // - kComplete: the body and its trailer have ended.
  // - kError: `error_status` is 400 (malformed size line, missing CR LF,
  //   oversized line or trailer) or 413 (the decoded body would exceed
  //   `max_body`).
  TParseState Feed(std::string_view input, uint64_t max_body, std::string& body, size_t& consumed,
                   int& error_status);

 private:
  enum class TStep : uint8_t { kSize, kData, kDataEnd, kTrailer };
  TStep fStep = TStep::kSize;
  uint64_t fRemaining = 0;     // bytes left in the current chunk
  size_t fTrailerBytes = 0;    // trailer bytes seen so far
};

}  // namespace http

#endif  // VELMARIN_HTTP_CHUNKED_DECODER_H_
