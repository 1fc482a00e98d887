/*
 * Reads a port and a body size limit from environment variables into a settings object. A variable
 * that is set must consist of decimal digits only and pass its own range check, while an unset one
 * keeps its default. Values gather in a local copy, so a failure on the second variable leaves the
 * caller's settings untouched even if the first was good.
 */
#include "rest/transport/settings.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace rest::transport {

namespace {

// Nineteen nines stay below 2^64 (about 1.8e19), so the sum in ParseDecimal cannot wrap.
constexpr size_t kMaxDecimalDigits = 19;

bool ParseDecimal(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > kMaxDecimalDigits) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  value = result;
  return true;
}

base::TStatus Invalid(std::string_view name, std::string_view value, std::string_view expected) {
  std::string message(name);
  message.append("=\"");
  message.append(value);
  message.append("\": ");
  message.append(expected);
  return base::TStatus::Invalid(std::move(message));
}

}  // namespace

base::TStatus ReadTransportSettings(TTransportSettings& settings, TEnvironmentLookup lookup) {
  if (lookup == nullptr) lookup = [](const char* name) -> const char* { return std::getenv(name); };
  TTransportSettings read;
  if (const char* port = lookup("VELMARIN_PORT")) {
    uint64_t value = 0;
    if (!ParseDecimal(port, value) || value == 0 || value > 65535) {
      return Invalid("VELMARIN_PORT", port, "not a port number (1..65535)");
    }
    read.fPort = static_cast<uint16_t>(value);
  }
  if (const char* max_body = lookup("VELMARIN_MAX_BODY")) {
    uint64_t value = 0;
    // Nineteen digits can still exceed INT64_MAX: 9999999999999999999 parses but is refused here.
    if (!ParseDecimal(max_body, value) || value > static_cast<uint64_t>(INT64_MAX)) {
      return Invalid("VELMARIN_MAX_BODY", max_body, "not a size in bytes (a decimal number)");
    }
    read.fMaxBody = value;
  }
  settings = read;
  return base::TStatus::Ok();
}

}  // namespace rest::transport
