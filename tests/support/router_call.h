// One call to a router as the listener makes it, without a socket: the
// method, URL and body given, the client's address as the transport's
// last head line. Returns the call record with the reply filled in.
#ifndef VELMARIN_TESTS_SUPPORT_ROUTER_CALL_H_
#define VELMARIN_TESTS_SUPPORT_ROUTER_CALL_H_

#include <string>
#include <utility>

#include "rest/call_record.h"
#include "rest/rest_server.h"

namespace testing_support {

inline rest::TRestURIParams RouterCall(rest::TRestServer& router, std::string method, std::string url,
                                       std::string body = {}) {
  rest::TRestURIParams call;
  call.Method = std::move(method);
  call.Url = std::move(url);
  call.InBody = std::move(body);
  call.InHead = "RemoteIP: 127.0.0.1";
  router.URI(call);
  return call;
}

}  // namespace testing_support

#endif  // VELMARIN_TESTS_SUPPORT_ROUTER_CALL_H_
