// The SMS gateways' settings from the environment, read once at start:
//   VELMARIN_ADVERT_HOST          host[:port] of the JSON gateway; unset: every
//                                 send fails with a transport error text
//   VELMARIN_CA_FILE              PEM file of trusted roots replacing the
//                                 system's; unset: the system's roots
//   VELMARIN_GATEWAY_CONCURRENCY  gateway calls in flight at once (default 256)
//   VELMARIN_SOAP_URL             endpoint address of the SOAP gateway (also its
//                                 service namespace): an https URL; unset: every
//                                 send fails with a transport error text
//   VELMARIN_SOAP_ALLOW_HTTP      1 lets VELMARIN_SOAP_URL be plain http (a
//                                 gateway on the same host); 0 or unset: https only
// A value that cannot be used stops the start: the message names the
// variable, its value and what is expected. The gateway host is checked
// strictly because callers' keys go to it: a scheme, a path, user info or
// white space in it is refused, never repaired.
//
// To add a setting: a member here with its default, its reading in
// ReadGatewaySettings. Pure functions; thread-safe as long as the
// environment does not change meanwhile.
#ifndef VELMARIN_GATEWAYS_SETTINGS_H_
#define VELMARIN_GATEWAYS_SETTINGS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace gateways {

inline constexpr size_t kDefaultGatewayConcurrency = 256;
inline constexpr size_t kMaxGatewayConcurrency = 10000;

struct TGatewaySettings {
  std::string fAdvertHost;  // empty: not configured
  std::string fCaFile;      // empty: the system's roots
  size_t fConcurrency = kDefaultGatewayConcurrency;
  std::string fSoapUrl;  // empty: not configured
  bool fSoapAllowPlainHttp = false;
};

// Looks up one environment variable; nullptr when unset.
using TEnvironmentLookup = const char* (*)(const char* name);

// Reads every gateway setting; an unset variable keeps its default. On
// failure `settings` is left unchanged.
base::TStatus ReadGatewaySettings(TGatewaySettings& settings, TEnvironmentLookup lookup = nullptr);

// OK when `host` is a host name, an IPv4 address or a bracketed IPv6
// address, with an optional ":port" (1..65535), and nothing else. The
// message says what is wrong (without the variable's name).
base::TStatus CheckGatewayHost(std::string_view host);

// OK when `url` is "https://" (or "http://" with `allow_plain_http`), a host
// as CheckGatewayHost takes it, and an optional path and query: no user
// info (the address appears in error texts), no fragment, no white space.
base::TStatus CheckSoapUrl(std::string_view url, bool allow_plain_http);

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_SETTINGS_H_
