// TCurlHttpsClient: HttpsClient on libcurl. Certificates are checked
// against the system's trusted roots, or against the PEM file given in the
// options alone (VELMARIN_CA_FILE); proxies come from the environment
// (https_proxy, no_proxy, ...) as libcurl reads them; redirects are
// followed (at most kMaxRedirects, never to another scheme than the request
// allows); cookies live in memory for the object's life; no Accept-Encoding
// is sent, and no Expect: 100-continue.
//
// The object owns one transfer handle, created on first use and released
// with the object; consecutive Execute calls reuse its connection. Not
// thread-safe: one thread at a time per object; distinct objects may run on
// any threads at once.
#ifndef VELMARIN_GATEWAYS_CURL_HTTPS_CLIENT_H_
#define VELMARIN_GATEWAYS_CURL_HTTPS_CLIENT_H_

#include <memory>
#include <string>

#include "gateways/https_client.h"

namespace gateways {

inline constexpr long kMaxRedirects = 10;

struct TCurlOptions {
  // PEM file of the trusted roots, replacing the system's; empty: the
  // system's roots.
  std::string fCaFile;
};

class TCurlHttpsClient final : public HttpsClient {
 public:
  explicit TCurlHttpsClient(TCurlOptions options = {});
  ~TCurlHttpsClient() override;
  TCurlHttpsClient(const TCurlHttpsClient&) = delete;
  TCurlHttpsClient& operator=(const TCurlHttpsClient&) = delete;

  [[nodiscard]] base::TStatus Execute(const THttpsRequest& request, THttpsResponse& response) override;

 private:
  struct THandleDeleter {
    void operator()(void* handle) const;
  };

  const TCurlOptions fOptions;
  std::unique_ptr<void, THandleDeleter> fHandle;
};

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_CURL_HTTPS_CLIENT_H_
