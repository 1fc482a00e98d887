// Fixed sizes of the HTTP/1.1 codec. Every limit on untrusted bytes lives
// here so that the parser checks it before allocating anything.
#ifndef VELMARIN_HTTP_CONSTANTS_H_
#define VELMARIN_HTTP_CONSTANTS_H_

#include <cstddef>
#include <cstdint>

namespace http {

// A request line plus its headers beyond this many bytes is answered 400.
inline constexpr size_t kMaxHeadBytes = 64 * 1024;
// One chunk-size line (hex size and extensions) of a chunked body.
inline constexpr size_t kMaxChunkLineBytes = 4096;
// The trailer section after the last chunk.
inline constexpr size_t kMaxTrailerBytes = 64 * 1024;
// The Content-Type value kept for a request.
inline constexpr size_t kMaxContentTypeBytes = 128;
// Largest request body when no setting says otherwise (256 MiB).
inline constexpr uint64_t kDefaultMaxBody = 268435456;
// Replies shorter than this are never compressed.
inline constexpr size_t kCompressMinSize = 1024;

}  // namespace http

#endif  // VELMARIN_HTTP_CONSTANTS_H_
