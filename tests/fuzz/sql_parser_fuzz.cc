// Fuzz target: the SQL subset parser. Any text is either a statement or a
// refusal; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sql/sql_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)sql::ParseSqlStatement(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
