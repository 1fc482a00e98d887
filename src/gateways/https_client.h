// HttpsClient: the one outgoing HTTP layer that both SMS gateways share. A
// request is a URL, a method, header lines, a body and two time-outs; the
// answer is the final response after redirects (status, reason phrase,
// status line, header lines, content type, body). A failure of the exchange
// itself (name resolution, connection, TLS, time-out, an answer too large)
// is a status value whose message is the transport's own description of the
// error, with nothing put in front of it; an answer with any status code,
// 4xx and 5xx included, is a success of the exchange.
//
// One object serves one gateway call: consecutive Execute calls on it may
// reuse the connection, and cookies set by the gateway live as long as the
// object, never longer. Not thread-safe: one thread at a time per object.
#ifndef VELMARIN_GATEWAYS_HTTPS_CLIENT_H_
#define VELMARIN_GATEWAYS_HTTPS_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/status.h"

namespace gateways {

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{30000};
inline constexpr std::chrono::milliseconds kDefaultResponseTimeout{30000};
// Gateways answer with a few hundred bytes; anything past this is refused
// rather than held in memory.
inline constexpr size_t kDefaultMaxAnswerBytes = 16 * 1024 * 1024;

struct THttpsRequest {
  std::string fUrl;
  std::string fMethod = "POST";
  // "Name: value" each, without line ends. A line "Name:" with no value
  // keeps the client from sending a header it would add by itself.
  std::vector<std::string> fHeaderLines;
  std::string fBody;
  // Time allowed to establish the connection (TCP and TLS).
  std::chrono::milliseconds fConnectTimeout = kDefaultConnectTimeout;
  // Longest wait for the next byte once connected: the request being sent
  // or the answer arriving. A gateway that keeps a call open without
  // answering fails the call after this long.
  std::chrono::milliseconds fResponseTimeout = kDefaultResponseTimeout;
  size_t fMaxAnswerBytes = kDefaultMaxAnswerBytes;
  // https only unless set (a gateway on the same host); also bounds where
  // redirects may lead.
  bool fAllowPlainHttp = false;
  // Off: a redirect is the answer itself (its 3xx status comes back).
  bool fFollowRedirects = true;
};

enum class THttpVersion { kUnknown, kHttp10, kHttp11, kHttp2, kHttp3 };

struct THttpsResponse {
  int fStatusCode = 0;
  THttpVersion fVersion = THttpVersion::kUnknown;
  std::string fReasonPhrase;              // as the gateway sent it; empty over HTTP/2
  std::string fStatusLine;                // e.g. "HTTP/1.1 503 Service Unavailable", no line end
  std::vector<std::string> fHeaderLines;  // of the final response, "Name: value" each
  std::string fContentType;               // the Content-Type value, or empty
  std::string fBody;                      // raw bytes, content coding removed
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;

  // Sends `request` and fills `response` with the final answer. On failure
  // `response` holds whatever had arrived and the status message is the
  // transport's description of the error.
  [[nodiscard]] virtual base::TStatus Execute(const THttpsRequest& request, THttpsResponse& response) = 0;
};

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_HTTPS_CLIENT_H_
