// Fuzz target: the JSON reader. Parsing, skipping and reading in place
// agree, and whatever is accepted survives a write and a second read
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "json_view_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t consumed = 0;
  const auto value = json::ParseValue(text, &consumed);
  const auto skipped = json::SkipValue(text);
  if (value.has_value() != skipped.has_value()) std::abort();
  if (!value) return 0;
  if (consumed != *skipped || consumed > size) std::abort();
  const auto view = json::TValueView::Of(text);
  if (!view || !ViewAgrees(*view, *value)) std::abort();
  const std::string written = json::ToJson(*value);
  const auto again = json::ParseValue(written);
  if (!again || json::ToJson(*again) != written) std::abort();
  return 0;
}
