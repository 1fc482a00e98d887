// TNotifySocket: the service manager's readiness and status channel. When
// the manager starts the service with Type=notify it passes the path of a
// datagram socket in NOTIFY_SOCKET ("/path", or "@name" for the abstract
// namespace); each message is one datagram of "KEY=value" lines
// ("READY=1", "STOPPING=1", "STATUS=..."). Without NOTIFY_SOCKET nothing
// is sent and Send succeeds: the process was started by hand.
//
// A few lines of our own rather than a library: the protocol is one
// sendto(2), and this keeps the service free of a dependency for it.
// Thread-compatible: the owner serialises Send.
#ifndef VELMARIN_HOST_NOTIFY_SOCKET_H_
#define VELMARIN_HOST_NOTIFY_SOCKET_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"

namespace host {

class TNotifySocket {
 public:
  // Reads `notify_socket` (the value of NOTIFY_SOCKET, or nullptr when
  // unset). An unusable value is reported by every Send.
  explicit TNotifySocket(const char* notify_socket);
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  bool Enabled() const { return fEnabled; }
  // Sends `message` as one datagram.
  base::TStatus Send(std::string_view message);

 private:
  bool fEnabled = false;
  std::string fError;  // why the address is unusable, when it is
  base::TUniqueFd fFd;
  sockaddr_un fAddress{};
  socklen_t fAddressLength = 0;
};

}  // namespace host

#endif  // VELMARIN_HOST_NOTIFY_SOCKET_H_
