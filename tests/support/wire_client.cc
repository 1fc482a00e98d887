/*
 * Sends raw bytes over a loopback socket and cuts the answers back into replies. Received bytes
 * gather in fPending, filled by Fill and WaitClosed; ReadReply takes one reply off its front and
 * leaves the rest for the next call. Waits are bounded by poll, so a silent server ends in false
 * instead of a hang.
 */
#include "support/wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/text.h"

namespace wire {

std::string TReply::Header(std::string_view name) const {
  std::string_view head = fHead;
  while (!head.empty()) {
    const size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    // The size test keeps the index in range, and the colon test rejects longer names: "Content"
    // does not match "Content-Length: 5".
    if (line.size() > name.size() && line[name.size()] == ':' && base::StartsWithIgnoreCase(line, name)) {
      return std::string(base::Trim(line.substr(name.size() + 1)));
    }
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }
  return {};
}

bool TReply::HasHeader(std::string_view name) const {
  // The leading line break ties the match to the start of a line, so the name inside a value does
  // not count.
  std::string key = "\r\n";
  key.append(name);
  key.push_back(':');
  return base::FindIgnoreCase(fHead, key) != std::string_view::npos;
}

TWireClient::TWireClient(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return;
  }
  fFd = fd;
}

TWireClient::~TWireClient() {
  if (fFd >= 0) ::close(fFd);
}

bool TWireClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the test
    // program.
    const ssize_t sent = ::send(fFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void TWireClient::ShutdownWrite() { ::shutdown(fFd, SHUT_WR); }

bool TWireClient::Fill(int timeout_ms) {
  pollfd poll_fd{fFd, POLLIN, 0};
  const int ready = ::poll(&poll_fd, 1, timeout_ms);
  if (ready <= 0) return false;
  char buffer[65536];
  const ssize_t count = ::recv(fFd, buffer, sizeof(buffer), 0);
  if (count <= 0) return false;
  fPending.append(buffer, static_cast<size_t>(count));
  return true;
}

bool TWireClient::ReadReply(TReply& reply, bool head_only, int timeout_ms) {
  reply = TReply();
  // One deadline covers head and body, so a server that trickles bytes cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto left = [&] {
    return static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
  size_t head_end;
  while ((head_end = fPending.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(left())) return false;
  }
  reply.fHead = fPending.substr(0, head_end + 4);
  fPending.erase(0, head_end + 4);
  // "HTTP/1.1 " is 9 characters long; from "HTTP/1.1 404 Not Found" atoi reads 404 and stops at
  // the space.
  reply.fStatus = std::atoi(reply.fHead.c_str() + 9);
  size_t length = 0;
  // A reply to HEAD may declare a length yet carry no body, so waiting for one would time out.
  // Without the header the length is 0.
  if (!head_only) length = static_cast<size_t>(std::strtoull(reply.Header("Content-Length").c_str(), nullptr, 10));
  while (fPending.size() < length) {
    if (!Fill(left())) return false;
  }
  reply.fBody = fPending.substr(0, length);
  fPending.erase(0, length);
  return true;
}

bool TWireClient::WaitClosed(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd poll_fd{fFd, POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[65536];
    const ssize_t count = ::recv(fFd, buffer, sizeof(buffer), 0);
    // Both an orderly end (0) and an error such as a reset (-1) count as closed.
    if (count <= 0) return true;
    fPending.append(buffer, static_cast<size_t>(count));
  }
}

std::string TWireClient::ReadAll(int timeout_ms) {
  // The result is ignored: after a time-out the bytes received so far are still returned.
  WaitClosed(timeout_ms);
  std::string all;
  all.swap(fPending);
  return all;
}

TReply Exchange(uint16_t port, std::string_view request, bool head_only) {
  TWireClient client(port);
  TReply reply;
  // On failure the caller gets a reply with status 0, or one only partly filled.
  if (client.Send(request)) client.ReadReply(reply, head_only);
  return reply;
}

}  // namespace wire
