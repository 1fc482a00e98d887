// TSocket: sole owner of one socket file descriptor, closed when the owner
// goes away. Plus the few socket operations the transport needs, each
// returning a base::TStatus: its message names the operation, and its
// ErrorNumber() is the errno where a caller branches on it.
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

// Sets `port` to the local port a socket is bound to.
base::TStatus LocalPort(int fd, uint16_t& port);

// Accepts one pending connection as a non-blocking socket. `peer_address`
// receives the client's address as text ("127.0.0.1"). A failure carries
// accept's errno and no message (TStatus::SystemError): kBusy when none is
// waiting (EAGAIN), which the accept loop meets on every batch, so it
// allocates nothing.
base::TStatus AcceptConnection(int listening_fd, TSocket& connection, std::string& peer_address);

// Sets TCP_NODELAY and SO_KEEPALIVE on a socket (a listening one passes
// them on to the connections it accepts). Best effort, no status: a socket
// without them still works.
void SetConnectionOptions(int fd);

// Raises the soft limit of open files to the hard limit where allowed;
// `limit` receives the soft limit now in force.
base::TStatus RaiseOpenFileLimit(uint64_t& limit);

}  // namespace net

#endif  // VELMARIN_NET_SOCKET_H_
