// THttpServerRequest: one request as the transport received it, and the
// reply the request handler leaves in it. The transport fills the input
// fields, calls the handler once on a worker thread, and frames the output
// fields; the object is reused for the next request of the same connection,
// so its strings keep their storage.
//
// Thread-compatible: owned by one thread at a time (the event loop while
// the request arrives, one worker while it is handled).
#ifndef VELMARIN_REST_TRANSPORT_HTTP_SERVER_REQUEST_H_
#define VELMARIN_REST_TRANSPORT_HTTP_SERVER_REQUEST_H_

#include <cstdint>
#include <functional>
#include <string>

namespace rest::transport {

struct THttpServerRequest {
  // Input.
  std::string URL;            // the request target as received, not decoded
  std::string Method;         // the verb as sent
  std::string InHeaders;      // every header line + "\r\n", then "RemoteIP: <addr>\r\n"
  std::string InContentType;  // raw Content-Type value, or empty
  std::string InContent;      // the body, after removal of a registered coding
  bool UseSSL = false;        // never: no TLS
  int64_t ConnectionID = 0;   // the connection's number within the listener

  // Output.
  std::string OutContent;
  std::string OutContentType;    // empty: no Content-Type header
  std::string OutCustomHeaders;  // lines separated by "\r\n", no trailing line end
};

// Fills the reply fields and returns the HTTP status. May throw: the
// transport then answers 500 with its error page.
using TRequestHandler = std::function<int(THttpServerRequest&)>;

}  // namespace rest::transport

#endif  // VELMARIN_REST_TRANSPORT_HTTP_SERVER_REQUEST_H_
