/*
 * Opens listening sockets, accepts connections from them and adjusts the limits and options they
 * run with. OpenListeningSocket parses the address, creates and binds the socket, and sets the
 * options that accepted connections inherit; AcceptConnection then takes one connection at a time
 * from that descriptor. New descriptors go into a TSocket at once, so an early return closes them.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/listen_address.h"

namespace net {

namespace {

// listen() silently caps the backlog at the system's maximum.
constexpr int kLargestBacklog = 65535;

// Shared by the failures of socket, setsockopt, bind and listen. The wording is the same for all
// four, so only the error text in brackets tells them apart.
base::TStatus BindFailure(std::string_view address, uint16_t port, int error_number) {
  std::string message = "OpenBind(";
  message.append(address);
  message.push_back(':');
  message.append(std::to_string(port));
  message.append(",bind) failed: Another process may be currently listening to this port! [");
  message.append(SocketErrorText(error_number));
  message.push_back(']');
  return base::TStatus::IoError(std::move(message));
}

}  // namespace

std::string SocketErrorText(int error_number) {
  std::string text = std::to_string(error_number);
  // Null for a number the C library does not know; the name is then left out.
  if (const char* name = strerrorname_np(error_number)) {
    text.push_back(' ');
    text.append(name);
  }
  text.append(" \"");
  text.append(std::strerror(error_number));
  text.push_back('"');
  return text;
}

base::TStatus OpenListeningSocket(uint16_t port, TSocket& socket, std::string_view address_text) {
  TListenAddress address;
  // An address that cannot be parsed gives Invalid, while the system calls below fail with IoError
  // through BindFailure.
  if (base::TStatus parsed = ParseListenAddress(address_text, port, address); !parsed.IsOk()) {
    return base::TStatus::Invalid("OpenBind(" + std::string(address_text) + ":" + std::to_string(port) +
                                  "): " + parsed.Message());
  }
  // The family comes from the parsed address. `candidate` owns the descriptor until everything has
  // succeeded, so on failure it is closed and the caller's `socket` stays untouched.
  TSocket candidate(::socket(address.fAddress.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!candidate.IsOpen()) return BindFailure(address.fText, port, errno);
  const int on = 1;
  // A restarted service must not wait for the old connections' TIME_WAIT.
  if (::setsockopt(candidate.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    return BindFailure(address.fText, port, errno);
  }
  if (::bind(candidate.Fd(), reinterpret_cast<const sockaddr*>(&address.fAddress), address.fLength) != 0) {
    return BindFailure(address.fText, port, errno);
  }
  if (::listen(candidate.Fd(), kLargestBacklog) != 0) return BindFailure(address.fText, port, errno);
  // Accepted connections inherit them: two system calls fewer per connection.
  SetConnectionOptions(candidate.Fd());
  socket = std::move(candidate);
  return base::TStatus::Ok();
}

// After listening on port 0, this tells which port the system chose. `port` is cleared first and
// so stays 0 on failure.
base::TStatus LocalPort(int fd, uint16_t& port) {
  port = 0;
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return base::TStatus::FromErrno("getsockname", "socket", errno);
  }
  if (address.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  } else if (address.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  } else {
    return base::TStatus::Invalid("getsockname socket: not an IPv4 or IPv6 socket");
  }
  return base::TStatus::Ok();
}

base::TStatus AcceptConnection(int listening_fd, TSocket& connection, std::string& peer_address) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  // On Linux an accepted socket does not take over the listener's non-blocking and close-on-exec
  // flags, so both are requested here.
  const int fd = ::accept4(listening_fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return base::TStatus::SystemError(errno);
  connection = TSocket(fd);
  // Large enough for either family. It starts zeroed, so a family other than IPv4 and IPv6 gives
  // an empty `peer_address`.
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof(text));
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof(text));
  }
  peer_address.assign(text);
  return base::TStatus::Ok();
}

void SetConnectionOptions(int fd) {
  const int on = 1;
  // Best effort: a socket without them still works.
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
}

base::TStatus RaiseOpenFileLimit(uint64_t& limit) {
  limit = 0;
  rlimit current{};
  if (::getrlimit(RLIMIT_NOFILE, &current) != 0) return base::TStatus::FromErrno("getrlimit", "RLIMIT_NOFILE", errno);
  // With a soft limit of 1024 and a hard one of 4096, `limit` ends as 4096, or as 1024 if the
  // system refuses the change.
  if (current.rlim_cur < current.rlim_max) {
    // Starts from a copy to keep the hard limit as it is: an unprivileged process that lowers it
    // cannot raise it again.
    rlimit raised = current;
    raised.rlim_cur = current.rlim_max;
    // Not allowed (a container's policy): the old limit stays in force.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) current = raised;
  }
  limit = static_cast<uint64_t>(current.rlim_cur);
  return base::TStatus::Ok();
}

}  // namespace net
