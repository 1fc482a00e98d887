/*
 * Builds a complete set of transport settings from environment variables, or reports the first one
 * that fails. Each variable takes the same path: look it up, keep the default when it is unset,
 * parse it, check its range, then store it in a local copy. The caller's struct is assigned only
 * after all the checks have passed, so a failure leaves it as it was.
 */
#include "transport/settings.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "net/listen_address.h"

namespace transport {

namespace {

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
  // The lambda captures nothing, so it converts to the plain function pointer that
  // TEnvironmentLookup is.
  if (lookup == nullptr) lookup = [](const char* name) -> const char* { return std::getenv(name); };
  TTransportSettings read;
  if (const char* port = lookup("VELMARIN_PORT")) {
    uint64_t value = 0;
    // The upper bound keeps the cast below lossless: 65536 would turn into 0.
    if (!base::ParseDecimal(port, value) || value == 0 || value > 65535) {
      return Invalid("VELMARIN_PORT", port, "not a port number (1..65535)");
    }
    read.fPort = static_cast<uint16_t>(value);
  }
  if (const char* max_body = lookup("VELMARIN_MAX_BODY")) {
    uint64_t value = 0;
    // Zero is accepted here, unlike for the port, the connections and the budget.
    if (!base::ParseDecimal(max_body, value) || value > static_cast<uint64_t>(INT64_MAX)) {
      return Invalid("VELMARIN_MAX_BODY", max_body, "not a size in bytes (a decimal number)");
    }
    read.fMaxBody = value;
  }
  if (const char* max_connections = lookup("VELMARIN_MAX_CONNECTIONS")) {
    uint64_t value = 0;
    if (!base::ParseDecimal(max_connections, value) || value == 0 || value > static_cast<uint64_t>(INT32_MAX)) {
      return Invalid("VELMARIN_MAX_CONNECTIONS", max_connections, "not a number of connections (1..2147483647)");
    }
    read.fMaxConnections = value;
  }
  if (const char* budget = lookup("VELMARIN_MEMORY_BUDGET")) {
    uint64_t value = 0;
    if (!base::ParseDecimal(budget, value) || value == 0 || value > static_cast<uint64_t>(INT64_MAX)) {
      return Invalid("VELMARIN_MEMORY_BUDGET", budget, "not a size in bytes (a decimal number above 0)");
    }
    read.fMemoryBudget = value;
  }
  if (const char* address = lookup("VELMARIN_LISTEN_ADDRESS")) {
    net::TListenAddress parsed;
    // Only the address is checked, so port 0 is passed and the parsed form dropped; the text
    // itself is kept. Empty text is refused separately because an empty fListenAddress already
    // means every address.
    if (!net::ParseListenAddress(address, 0, parsed).IsOk() || *address == '\0') {
      return Invalid("VELMARIN_LISTEN_ADDRESS", address, "not an IPv4 or IPv6 address");
    }
    read.fListenAddress = address;
  }
  if (const char* pollers = lookup("VELMARIN_POLLERS")) {
    uint64_t value = 0;
    if (!base::ParseDecimal(pollers, value) || value > kMaxPollers) {
      return Invalid("VELMARIN_POLLERS", pollers, "not a number of pollers (0..1024; 0: one per CPU)");
    }
    read.fPollers = static_cast<size_t>(value);
  }
  settings = read;
  return base::TStatus::Ok();
}

}  // namespace transport
