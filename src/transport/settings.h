// The transport's settings from the environment: VELMARIN_PORT (the
// listening port, default 8085), VELMARIN_MAX_BODY (the largest request
// body in bytes, default 268435456), VELMARIN_MAX_CONNECTIONS (open client
// connections at most, default 10000), VELMARIN_MEMORY_BUDGET (bytes of
// bodies being received and replies being sent, default 1 GiB),
// VELMARIN_LISTEN_ADDRESS (the IPv4 or IPv6 address to listen on; default
// every address) and VELMARIN_POLLERS (poller groups of the event loop; 0,
// the default, is one per CPU the process may run on). A value
// that cannot be parsed is an error, never a silent fallback to the default.
//
// Pure functions; thread-safe as long as the environment is not changed
// meanwhile.
#ifndef VELMARIN_TRANSPORT_SETTINGS_H_
#define VELMARIN_TRANSPORT_SETTINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "http/constants.h"
#include "transport/constants.h"

namespace transport {

struct TTransportSettings {
  uint16_t fPort = kDefaultPort;
  uint64_t fMaxBody = http::kDefaultMaxBody;
  uint64_t fMaxConnections = kDefaultMaxConnections;
  uint64_t fMemoryBudget = kDefaultMemoryBudget;
  std::string fListenAddress;  // empty: every address
  size_t fPollers = 0;         // 0: one per CPU of the affinity mask
};

// Looks up one environment variable; nullptr when unset.
using TEnvironmentLookup = const char* (*)(const char* name);

// Reads the settings; an unset variable keeps its default. On failure the
// message names the variable and the value, e.g.
//   VELMARIN_PORT="80a": not a port number (1..65535)
base::TStatus ReadTransportSettings(TTransportSettings& settings, TEnvironmentLookup lookup = nullptr);

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_SETTINGS_H_
