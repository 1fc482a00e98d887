// Recognises the content type of BLOB bytes from their leading signature,
// for the Content-Type of a BLOB field read over REST. Pure function,
// thread-safe; never throws.
#ifndef VELMARIN_RESOURCES_BLOB_CONTENT_TYPE_H_
#define VELMARIN_RESOURCES_BLOB_CONTENT_TYPE_H_

#include <string_view>

namespace resources {

inline constexpr std::string_view kDefaultBlobContentType = "application/octet-stream";

// "image/png", "application/pdf", ... or kDefaultBlobContentType when no
// signature matches (empty bytes included).
std::string_view BlobContentType(std::string_view bytes);

}  // namespace resources

#endif  // VELMARIN_RESOURCES_BLOB_CONTENT_TYPE_H_
