// TChunkedDecoder: decodes a chunked request body incrementally, as its
// bytes arrive. Every line is checked against the HTTP/1.1 grammar:
// `chunk-size [ chunk-ext ] CRLF` with the size in hex digits only,
// extensions `;name[=token or quoted-string]`, trailer fields under the
// rules of header fields; extensions and trailer fields are then dropped.
// Line ends are those of the message's head (CR LF, or lone LF when the
// head used lone LFs); a bare CR in any line is refused.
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
  // `bare_lf`: the message's lines end with a lone LF.
  void Reset(bool bare_lf = false) {
    *this = TChunkedDecoder();
    fBareLf = bare_lf;
  }

  // Consumes a prefix of `input`, appending the decoded data to `body`;
  // `consumed` tells how many bytes were used (the rest belongs to what
  // follows, or waits for more input).
  // - kIncomplete: all of `input` that can be used now was used.
  // - kComplete: the body and its trailer have ended.
  // - kError: `error_status` is 400 (malformed size line or extension, a
  //   size beyond 64 bits, a missing or wrong line end, a bare CR, an
  //   invalid trailer field, an oversized line or trailer) or 413 (the
  //   decoded body would exceed `max_body`).
  TParseState Feed(std::string_view input, uint64_t max_body, std::string& body, size_t& consumed, int& error_status);

 private:
  enum class TStep : uint8_t { kSize, kData, kDataEnd, kTrailer };
  TStep fStep = TStep::kSize;
  uint64_t fRemaining = 0;   // bytes left in the current chunk
  size_t fTrailerBytes = 0;  // trailer bytes seen so far
  bool fBareLf = false;
};

}  // namespace http

#endif  // VELMARIN_HTTP_CHUNKED_DECODER_H_
