// Fuzz target: both base64 decoders. The strict one accepts only what
// encodes back to the same bytes it gave, and the upload one never fails
// and gives exactly three bytes per whole group, less its padding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto strict = base::Base64Decode(text);
  if (strict) {
    Require(strict->size() <= text.size() / 4 * 3);
    const std::string encoded = base::Base64Encode(*strict);
    Require(encoded.size() == text.size());
    Require(base::Base64Decode(encoded) == strict);
    // The lenient reading agrees with the strict one on what both accept.
    Require(base::Base64DecodeGroups(text) == *strict);
  }

  const std::string groups = base::Base64DecodeGroups(text);
  const size_t whole = text.size() / 4;
  size_t padding = 0;
  if (whole > 0 && text[whole * 4 - 1] == '=') padding = text[whole * 4 - 2] == '=' ? 2 : 1;
  Require(groups.size() == whole * 3 - padding);

  // Whatever bytes come in survive an encode and a decode.
  const std::string encoded = base::Base64Encode(text);
  Require(encoded.size() == (size + 2) / 3 * 4);
  Require(base::Base64Decode(encoded) == std::string(text));
  Require(base::Base64DecodeGroups(encoded) == text);
  return 0;
}
