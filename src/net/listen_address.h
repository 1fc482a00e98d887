// The address a listening socket binds: an IPv4 address ("127.0.0.1"), an
// IPv6 one ("::1", also in brackets, "[::1]"), or the empty text for every
// IPv4 address (0.0.0.0). Host names are refused: a listener binds what
// the operator wrote, never what a resolver answers at start. Pure
// functions, thread-safe.
#ifndef VELMARIN_NET_LISTEN_ADDRESS_H_
#define VELMARIN_NET_LISTEN_ADDRESS_H_

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace net {

struct TListenAddress {
  sockaddr_storage fAddress{};
  socklen_t fLength = 0;
  // As bind failures name it: "0.0.0.0", "127.0.0.1", "[::1]".
  std::string fText;
};

// `address` with `port` for `text`; Invalid ("not an IPv4 or IPv6
// address") when `text` is no address.
base::TStatus ParseListenAddress(std::string_view text, uint16_t port, TListenAddress& address);

}  // namespace net

#endif  // VELMARIN_NET_LISTEN_ADDRESS_H_
