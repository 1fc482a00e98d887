/*
 * Turns a textual address and a port into the socket address to bind, together with its length and
 * display text. The empty text is settled first, then IPv4 is tried, then IPv6.
 */
#include "net/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace net {

namespace {

base::TStatus NotAnAddress() { return base::TStatus::Invalid("not an IPv4 or IPv6 address"); }

}  // namespace

base::TStatus ParseListenAddress(std::string_view text, uint16_t port, TListenAddress& address) {
  address = TListenAddress();
  if (text.empty()) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.fAddress);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(port);
    address.fLength = sizeof(sockaddr_in);
    address.fText = "0.0.0.0";
    return base::TStatus::Ok();
  }
  std::string_view inner = text;
  // "[]" is too short to count as bracketed and then fails both parses.
  const bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
  if (bracketed) inner = text.substr(1, text.size() - 2);
  const std::string copy(inner);  // inet_pton wants a terminated text
  // c_str() would end at an embedded NUL, and whatever follows it would be ignored.
  if (copy.find('\0') != std::string::npos) return NotAnAddress();
  if (!bracketed) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.fAddress);
    if (::inet_pton(AF_INET, copy.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      address.fLength = sizeof(sockaddr_in);
      address.fText = copy;
      return base::TStatus::Ok();
    }
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.fAddress);
  if (::inet_pton(AF_INET6, copy.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.fLength = sizeof(sockaddr_in6);
    // Bracketed even if the input was not, so that a port can follow after ':'.
    address.fText = "[" + copy + "]";
    return base::TStatus::Ok();
  }
  address = TListenAddress();
  return NotAnAddress();
}

}  // namespace net
