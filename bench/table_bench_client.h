// A minimal keep-alive HTTP/1.1 client over a loopback socket for the table
// benchmarks: sends one request, reads one Content-Length framed reply.
// One client per thread; not thread-safe. Aborts the benchmark program on
// any transport failure, since a figure measured over errors means nothing.
#ifndef VELMARIN_BENCH_TABLE_BENCH_CLIENT_H_
#define VELMARIN_BENCH_TABLE_BENCH_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace bench {

class TBenchClient {
 public:
  explicit TBenchClient(uint16_t port) {
    fFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (fFd < 0 || ::connect(fFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) Die("connect");
  }
  ~TBenchClient() {
    if (fFd >= 0) ::close(fFd);
  }
  TBenchClient(const TBenchClient&) = delete;
  TBenchClient& operator=(const TBenchClient&) = delete;

  // Sends the request and returns the reply's status; the body is left in
  // Body().
  int Exchange(std::string_view method, std::string_view path, std::string_view body = {}) {
    fRequest.clear();
    fRequest.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ");
    fRequest.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
    for (size_t sent = 0; sent < fRequest.size();) {
      ssize_t n = ::send(fFd, fRequest.data() + sent, fRequest.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) Die("send");
      sent += static_cast<size_t>(n);
    }
    size_t head_end;
    while ((head_end = fPending.find("\r\n\r\n")) == std::string::npos) Fill();
    const std::string_view head(fPending.data(), head_end);
    const int status = std::atoi(head.data() + head.find(' ') + 1);
    size_t length = 0;
    const size_t at = head.find("Content-Length: ");
    if (at != std::string_view::npos) length = std::strtoull(head.data() + at + 16, nullptr, 10);
    const size_t total = head_end + 4 + length;
    while (fPending.size() < total) Fill();
    fBody.assign(fPending, head_end + 4, length);
    fPending.erase(0, total);
    return status;
  }
  const std::string& Body() const { return fBody; }

 private:
  [[noreturn]] static void Die(const char* what) {
    std::perror(what);
    std::abort();
  }
  void Fill() {
    char buffer[65536];
    ssize_t n = ::recv(fFd, buffer, sizeof(buffer), 0);
    if (n <= 0) Die("recv");
    fPending.append(buffer, static_cast<size_t>(n));
  }

  int fFd = -1;
  std::string fRequest;
  std::string fPending;
  std::string fBody;
};

}  // namespace bench

#endif  // VELMARIN_BENCH_TABLE_BENCH_CLIENT_H_
