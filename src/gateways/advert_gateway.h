// TAdvertGateway: the JSON SMS gateway over HTTPS. One Post is one POST of
// a ready body to "https://" + host + "/api/sms" with the caller's key as
// the Authorization header (percent-encoded, no scheme word), on a client
// of its own that is released before Post returns. What the answer means is
// for the caller to read; a failure of the exchange is a status whose
// message is the transport's description.
//
// The key and the Authorization header never reach the log: it gets the
// URL, the body size, the status or the failure, and the time taken.
// Thread-safe: Post may run on any number of threads at once.
#ifndef VELMARIN_GATEWAYS_ADVERT_GATEWAY_H_
#define VELMARIN_GATEWAYS_ADVERT_GATEWAY_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/status.h"
#include "gateways/https_client.h"

namespace gateways {

inline constexpr std::string_view kAdvertPath = "/api/sms";
inline constexpr std::string_view kGatewayUserAgent = "Velmarin/1.0";

struct TAdvertGatewayOptions {
  std::string fHost;    // host[:port] (checked at start); empty: not configured
  std::string fCaFile;  // empty: the system's roots
  std::chrono::milliseconds fConnectTimeout = kDefaultConnectTimeout;
  std::chrono::milliseconds fResponseTimeout = kDefaultResponseTimeout;
};

// The request Post sends: method, URL, header lines in order, body.
THttpsRequest AdvertRequest(const TAdvertGatewayOptions& options, std::string_view auth_key, std::string body);

class TAdvertGateway {
 public:
  explicit TAdvertGateway(TAdvertGatewayOptions options) : fOptions(std::move(options)) {}

  // Sends `body` with `auth_key` (UTF-8) and fills `response` with the final
  // answer, whatever its status. Without a configured host it fails at once.
  [[nodiscard]] base::TStatus Post(std::string_view auth_key, std::string body, THttpsResponse& response) const;

  const TAdvertGatewayOptions& Options() const { return fOptions; }

 private:
  const TAdvertGatewayOptions fOptions;
};

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_ADVERT_GATEWAY_H_
