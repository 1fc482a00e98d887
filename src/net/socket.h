// TSocket: sole owner of one socket file descriptor, closed when the owner
// goes away. Plus the few socket operations the transport needs, each
// returning a status whose message names the operation.
//
// Thread-compatible: a TSocket has one owner at a time; the descriptor may
// be used from other threads while the owner keeps it alive.
#ifndef VELMARIN_NET_SOCKET_H_
#define VELMARIN_NET_SOCKET_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"

namespace net {

// A socket's descriptor, closed when the socket goes (base/unique_fd.h).
class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(int fd) : fFd(fd) {}

  int Fd() const { return fFd.Fd(); }
  bool IsOpen() const { return fFd.IsOpen(); }
  // Closes now; the status reports a failed close.
  [[nodiscard]] base::TStatus Close() { return fFd.Close("socket"); }

 private:
  base::TUniqueFd fFd;
};

// "98 EADDRINUSE \"Address already in use\"": the error number, its
// symbolic name where known, and the system's message.
std::string SocketErrorText(int error_number);

// Opens a non-blocking TCP socket listening on `address`:`port` (an
// address of listen_address.h; empty: 0.0.0.0; port 0: a free port chosen
// by the system) with the largest backlog the system allows. The
// connections it accepts come with TCP_NODELAY and SO_KEEPALIVE set. On
// failure the message reads
//   OpenBind(0.0.0.0:<port>,bind) failed: Another process may be currently
//   listening to this port! [<SocketErrorText>]
// with the address as bound ("[::1]" for IPv6).
base::TStatus OpenListeningSocket(uint16_t port, TSocket& socket, std::string_view address = {});

// The local port a socket is bound to (0 on failure).
uint16_t LocalPort(int fd);

// Accepts one pending connection as a non-blocking socket. Returns false
// with `error_number` set when none is waiting (EAGAIN) or on failure.
// `peer_address` receives the client's address as text ("127.0.0.1").
bool AcceptConnection(int listening_fd, TSocket& connection, std::string& peer_address, int& error_number);

// Sets TCP_NODELAY and SO_KEEPALIVE on a socket (a listening one passes
// them on to the connections it accepts).
void SetConnectionOptions(int fd);

// Raises the soft limit of open files to the hard limit; returns the soft
// limit now in force.
uint64_t RaiseOpenFileLimit();

}  // namespace net

#endif  // VELMARIN_NET_SOCKET_H_
