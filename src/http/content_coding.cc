/*
 * Classifies content types by prefix against one table that both public functions share, so a
 * textual type is by construction a compressible one too.
 */
#include "http/content_coding.h"

#include "base/text.h"

namespace http {

namespace {

// The one list of the types worth compressing, each marked textual or not.
struct TCompressibleType {
  std::string_view fPrefix;
  bool fTextual;
};
constexpr TCompressibleType kCompressible[] = {{"text/", true},           {"image/svg", false},
                                               {"image/x-ico", false},    {"application/json", true},
                                               {"application/xml", true}, {"application/javascript", true}};

// Matching by prefix lets parameters and suffixes through: "text/html; charset=utf-8" matches
// "text/", and "image/svg+xml" matches "image/svg". The result points into the static table, or is
// null if nothing matches.
const TCompressibleType* FindCompressible(std::string_view content_type) {
  for (const TCompressibleType& type : kCompressible) {
    if (base::StartsWithIgnoreCase(content_type, type.fPrefix)) return &type;
  }
  return nullptr;
}

}  // namespace

bool IsCompressibleContentType(std::string_view content_type) { return FindCompressible(content_type) != nullptr; }

bool IsTextualContentType(std::string_view content_type) {
  const TCompressibleType* type = FindCompressible(content_type);
  return type != nullptr && type->fTextual;
}

}  // namespace http
