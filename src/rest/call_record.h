// TRestURIParams: one request as the listener hands it to the router, and
// the reply the router leaves in it. Owned by the caller of the router for
// the duration of one request; never shared between threads.
#ifndef VELMARIN_REST_CALL_RECORD_H_
#define VELMARIN_REST_CALL_RECORD_H_

#include <cstdint>
#include <string>

#include "http/request_headers.h"

namespace rest {

struct TRestURIParams {
  // Input, filled by the listener.
  std::string Url;     // request target without its leading "/", query included
  std::string Method;  // the verb as sent
  // The request's header fields and the client's address; InHead.Text()
  // gives the "Name: value\r\n" lines ending with the "RemoteIP: " line.
  http::TRequestHeaders InHead;
  std::string InBody;  // raw body bytes
  int64_t LowLevelConnectionID = 0;
  uint32_t LowLevelFlags = 0;  // no flag is ever set: no TLS

  // Output, filled by the router.
  int OutStatus = 0;
  // The reply's content type; empty: "application/json; charset=UTF-8".
  std::string OutContentType;
  // Further reply header lines. When OutContentType is set, the header
  // text that a handler wrote is "Content-Type: " + OutContentType +
  // OutHead (OutHead then empty or starting with a line end).
  std::string OutHead;
  std::string OutBody;
  uint32_t OutInternalState = 0;
};

}  // namespace rest

#endif  // VELMARIN_REST_CALL_RECORD_H_
