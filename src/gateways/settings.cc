#include "gateways/settings.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "base/text.h"

namespace gateways {
namespace {

// Builds the one-line text for a refused variable, such as VELMARIN_SOAP_ALLOW_HTTP="yes": not 0
// or 1. The value is quoted so that an empty one still shows.
base::TStatus Invalid(std::string_view name, std::string_view value, std::string_view problem) {
  std::string message(name);
  message.append("=\"").append(value).append("\": ").append(problem);
  return base::TStatus::Invalid(std::move(message));
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The dot admits an IPv6 address with a dotted IPv4 tail. A '%' zone suffix is refused.
bool IsIpv6Char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

}  // namespace

base::TStatus CheckGatewayHost(std::string_view host) {
  constexpr std::string_view kExpected = " (give host[:port] only: https:// and the path are added)";
  if (host.empty()) return base::TStatus::Invalid("an empty host name");
  for (char c : host) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // count as white space. With it, such bytes pass on to the character checks below, which
    // refuse them by name.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      return base::TStatus::Invalid("white space or a control character in the host" + std::string(kExpected));
    }
  }
  if (host.find("://") != std::string_view::npos) {
    return base::TStatus::Invalid("a scheme is not allowed" + std::string(kExpected));
  }
  if (host.find('@') != std::string_view::npos) {
    return base::TStatus::Invalid("user info is not allowed" + std::string(kExpected));
  }
  if (host.find_first_of("/?#\\") != std::string_view::npos) {
    return base::TStatus::Invalid("a path is not allowed" + std::string(kExpected));
  }
  std::string_view name = host;
  std::string_view port;
  // Brackets come first because an IPv6 address is itself full of colons. In "[::1]:8443" the
  // bracket closes at index 4, the address is "::1" and the port "8443". "[]" closes at index 1
  // and is refused.
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return base::TStatus::Invalid("an unclosed IPv6 address");
    for (char c : host.substr(1, close - 1)) {
      if (!IsIpv6Char(c)) return base::TStatus::Invalid("not an IPv6 address between the brackets");
    }
    const std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return base::TStatus::Invalid("text after the IPv6 address" + std::string(kExpected));
      port = after.substr(1);
      if (port.empty()) return base::TStatus::Invalid("an empty port");
    }
    // Cleared so that the host name loop below does not trip over the brackets.
    name = {};
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return base::TStatus::Invalid("an empty port");
  }
  for (char c : name) {
    if (!IsHostNameChar(c)) {
      return base::TStatus::Invalid(std::string("the character '") + c + "' in the host name" + std::string(kExpected));
    }
  }
  // A bracketed host has an empty name on purpose, hence the test of the first character. This
  // catches ":80", and also an unbracketed "::1", whose first colon is at index 0.
  if (host.front() != '[' && name.empty()) return base::TStatus::Invalid("an empty host name");
  if (!port.empty()) {
    uint64_t number = 0;
    if (!base::ParseDecimal(port, number) || number == 0 || number > 65535) {
      return base::TStatus::Invalid("not a port number (1..65535) after the host");
    }
  }
  return base::TStatus::Ok();
}

base::TStatus CheckSoapUrl(std::string_view url, bool allow_plain_http) {
  if (url.empty()) return base::TStatus::Invalid("an empty URL");
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      return base::TStatus::Invalid("white space or a control character in the URL");
    }
  }
  std::string_view rest;
  if (base::StartsWithIgnoreCase(url, "https://")) {
    rest = url.substr(8);
  } else if (base::StartsWithIgnoreCase(url, "http://")) {
    if (!allow_plain_http) {
      return base::TStatus::Invalid(
          "plain http is refused (callers' keys travel in it); give an https URL, "
          "or set VELMARIN_SOAP_ALLOW_HTTP=1 for a gateway on the same host");
    }
    rest = url.substr(7);
  } else {
    return base::TStatus::Invalid("not an https URL");
  }
  if (url.find('#') != std::string_view::npos) return base::TStatus::Invalid("a fragment is not allowed");
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  if (authority.find('@') != std::string_view::npos) return base::TStatus::Invalid("user info is not allowed");
  if (base::TStatus host = CheckGatewayHost(authority); !host.IsOk()) {
    return base::TStatus::Invalid("its host: " + host.Message());
  }
  return base::TStatus::Ok();
}

base::TStatus ReadGatewaySettings(TGatewaySettings& settings, TEnvironmentLookup lookup) {
  if (lookup == nullptr) lookup = [](const char* name) -> const char* { return std::getenv(name); };
  // Works on a copy, so that a refusal halfway through leaves the caller's settings as they were.
  TGatewaySettings read = settings;
  // A variable that is set but empty is not the same as an unset one: it reaches the check and is
  // refused.
  if (const char* host = lookup("VELMARIN_ADVERT_HOST")) {
    if (base::TStatus status = CheckGatewayHost(host); !status.IsOk()) {
      return Invalid("VELMARIN_ADVERT_HOST", host, status.Message());
    }
    read.fAdvertHost = host;
  }
  if (const char* ca_file = lookup("VELMARIN_CA_FILE")) {
    // A typo here would otherwise show only as every send failing later.
    if (*ca_file == '\0' || ::access(ca_file, R_OK) != 0) {
      return Invalid("VELMARIN_CA_FILE", ca_file, "not a readable file");
    }
    read.fCaFile = ca_file;
  }
  if (const char* concurrency = lookup("VELMARIN_GATEWAY_CONCURRENCY")) {
    uint64_t value = 0;
    if (!base::ParseDecimal(concurrency, value) || value == 0 || value > kMaxGatewayConcurrency) {
      return Invalid("VELMARIN_GATEWAY_CONCURRENCY", concurrency,
                     "not a number of calls (1.." + std::to_string(kMaxGatewayConcurrency) + ")");
    }
    read.fConcurrency = static_cast<size_t>(value);
  }
  // Must stay ahead of VELMARIN_SOAP_URL: read later, a permitted http URL would be judged by the
  // old value of the switch.
  if (const char* allow = lookup("VELMARIN_SOAP_ALLOW_HTTP")) {
    const std::string_view value = allow;
    if (value != "0" && value != "1") return Invalid("VELMARIN_SOAP_ALLOW_HTTP", value, "not 0 or 1");
    read.fSoapAllowPlainHttp = value == "1";
  }
  if (const char* url = lookup("VELMARIN_SOAP_URL")) {
    if (base::TStatus status = CheckSoapUrl(url, read.fSoapAllowPlainHttp); !status.IsOk()) {
      return Invalid("VELMARIN_SOAP_URL", url, status.Message());
    }
    read.fSoapUrl = url;
  }
  settings = std::move(read);
  return base::TStatus::Ok();
}

}  // namespace gateways
