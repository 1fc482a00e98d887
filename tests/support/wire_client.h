// TWireClient: a raw HTTP client over a real loopback socket for the wire
// tests. It writes exact bytes and reads replies framed by Content-Length,
// so a test sees the server's bytes as a client would.
#ifndef VELMARIN_TESTS_SUPPORT_WIRE_CLIENT_H_
#define VELMARIN_TESTS_SUPPORT_WIRE_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace wire {

struct TReply {
  int fStatus = 0;
  std::string fHead;  // status line and header lines, each ending "\r\n", plus the empty line
  std::string fBody;
  // The value of header `name` (case ignored), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class TWireClient {
 public:
  // Connects to 127.0.0.1:`port`; Connected() tells whether it worked.
  explicit TWireClient(uint16_t port);
  ~TWireClient();
  TWireClient(const TWireClient&) = delete;
  TWireClient& operator=(const TWireClient&) = delete;

  bool Connected() const { return fFd >= 0; }
  bool Send(std::string_view bytes);
  void ShutdownWrite();
  // Reads one reply; `head_only` for a reply to HEAD. False on time-out or
  // when the connection ends first.
  bool ReadReply(TReply& reply, bool head_only = false, int timeout_ms = 10000);
  // True when the server closes the connection (orderly or by reset) within
  // `timeout_ms`; bytes that arrive meanwhile are kept for ReadReply.
  bool WaitClosed(int timeout_ms);
  // Everything received until the server closes (or `timeout_ms`).
  std::string ReadAll(int timeout_ms = 10000);

 private:
  // Reads more bytes into fPending; false on close, error or time-out.
  bool Fill(int timeout_ms);

  int fFd = -1;
  std::string fPending;
};

// One request and its reply on a fresh connection.
TReply Exchange(uint16_t port, std::string_view request, bool head_only = false);

}  // namespace wire

#endif  // VELMARIN_TESTS_SUPPORT_WIRE_CLIENT_H_
