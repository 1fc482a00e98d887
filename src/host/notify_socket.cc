/*
 * Works out the address once in the constructor and keeps any failure as text, which Send returns
 * instead of using the socket.
 */
#include "host/notify_socket.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace host {

TNotifySocket::TNotifySocket(const char* notify_socket) {
  if (notify_socket == nullptr || *notify_socket == '\0') return;
  fEnabled = true;
  const std::string_view path(notify_socket);
  // The size test is strict so that a file path keeps room for its terminating zero.
  if ((path.front() != '/' && path.front() != '@') || path.size() >= sizeof(fAddress.sun_path)) {
    fError = "NOTIFY_SOCKET=\"" + std::string(path) + "\": not a socket path";
    return;
  }
  fAddress.sun_family = AF_UNIX;
  std::memcpy(fAddress.sun_path, path.data(), path.size());
  // "@name" is in the abstract namespace: the name starts with a zero byte
  // and has no terminator.
  if (path.front() == '@') fAddress.sun_path[0] = '\0';
  // Only a file path counts its terminator: "/run/n" adds 6 + 1, "@name" adds 5, because every
  // counted byte belongs to an abstract name.
  fAddressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path.front() == '/'));
  fFd.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fFd.IsOpen()) fError = base::TStatus::FromErrno("socket", "NOTIFY_SOCKET", errno).Message();
}

base::TStatus TNotifySocket::Send(std::string_view message) {
  if (!fEnabled) return base::TStatus::Ok();
  if (!fError.empty()) return base::TStatus::IoError(fError);
  // The socket is never connected, so each datagram carries the address.
  const ssize_t sent = ::sendto(fFd.Fd(), message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&fAddress), fAddressLength);
  if (sent < 0) return base::TStatus::FromErrno("sendto", "NOTIFY_SOCKET", errno);
  return base::TStatus::Ok();
}

}  // namespace host
