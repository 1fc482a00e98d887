// TRestURIParams: one request as the listener hands it to the router, and
// the reply the router leaves in it. Owned by the caller of the router for
// the duration of one request; never shared between threads.
#ifndef VELMARIN_REST_CALL_RECORD_H_
#define VELMARIN_REST_CALL_RECORD_H_

#include <cstdint>
#include <string>

namespace rest {

struct TRestURIParams {
  // Input, filled by the listener.
  std::string Url;      // request target without its leading "/", query included
  std::string Method;   // the verb as sent
  std::string InHead;   // "Name: value\r\n" lines, ending with the "RemoteIP: " line
  std::string InBody;   // raw body bytes
  int64_t LowLevelConnectionID = 0;
  uint32_t LowLevelFlags = 0;  // no flag is ever set: no TLS

  // Output, filled by the router.
  int OutStatus = 0;
  std::string OutHead;  // a first line "Content-Type: ..." gives the content type
  std::string OutBody;
  uint32_t OutInternalState = 0;
};

}  // namespace rest

#endif  // VELMARIN_REST_CALL_RECORD_H_
