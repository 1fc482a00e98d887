// The "gzip" content coding (RFC 1952) through zlib: compression of reply
// bodies and bounded decompression of request bodies.
//
// Pure functions; thread-safe (each call owns its zlib stream).
#ifndef VELMARIN_HTTP_GZIP_H_
#define VELMARIN_HTTP_GZIP_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace http {

// Replaces `out` with the gzip stream of `input`: a 10-byte header, raw
// deflate data, CRC-32 and the input length. Fails only when zlib cannot
// allocate its state.
base::TStatus GzipCompress(std::string_view input, std::string& out);

// Replaces `out` with the data of the gzip stream `input`. Fails with
// kTooLarge as soon as the output would exceed `max_output` bytes (a
// decompression bomb is never inflated further), and with kInvalid when the
// stream is damaged or truncated.
base::TStatus GzipDecompress(std::string_view input, uint64_t max_output, std::string& out);

}  // namespace http

#endif  // VELMARIN_HTTP_GZIP_H_
