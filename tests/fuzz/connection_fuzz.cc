// Fuzz target: a whole connection, driven by the transport's connection
// driver as the event loop drives it. The input's first four bytes give the
// sizes of the pieces in which the rest arrives (cycled) through a socket
// pair, as a client's segments would; after each piece the driver is told
// the connection is ready. Invariants: the requests handed to the handler
// and the statuses on the wire are the same however the bytes are split;
// the replies are one per handled request, plus at most one refusal, after
// which nothing is read or answered.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "fuzz_require.h"
#include "http/gzip.h"
#include "transport/connection.h"
#include "transport/connection_driver.h"
#include "transport/constants.h"

namespace {

using transport::TConnection;

struct TOutcome {
  std::vector<std::string> fRequests;  // method, target and body of each handled request
  std::vector<bool> fHeadMethod;
  std::string fWire;  // what the client received
};

void Drain(int fd, std::string& into) {
  char buffer[65536];
  while (true) {
    const ssize_t count = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (count <= 0) return;
    into.append(buffer, static_cast<size_t>(count));
  }
}

// The loop's side of the driver: the hang-up is the end the client sends,
// and a close only marks the connection closed.
class TTestHost final : public transport::TConnectionHost {
 public:
  bool HungUp(uint64_t) const override { return fHungUp; }
  void Close(TConnection& connection, uint64_t) override {
    connection.ReleaseBudget();
    fClosed = true;
  }
  bool fHungUp = false;
  bool fClosed = false;
};

// `pattern`: piece sizes less one; nullptr: the whole input at once.
TOutcome Run(std::string_view input, const uint8_t* pattern) {
  TOutcome outcome;
  int fds[2];
  Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0);
  transport::TServerConfig config;
  config.fMaxBody = 4096;
  config.fBudget.SetLimit(1 << 20);
  config.fCodings.push_back({"gzip", &http::GzipCompress, &http::GzipDecompress, 1024});
  config.fCodingNames.push_back("gzip");
  config.fHandler = [&outcome](transport::THttpServerRequest& request) {
    outcome.fRequests.push_back(request.Method + " " + request.URL + "\n" + request.InContent);
    outcome.fHeadMethod.push_back(base::EqualsIgnoreCase(request.Method, "HEAD"));
    request.OutContent = request.InContent;
    request.OutContentType = "text/plain";
    return 200;
  };
  auto connection = std::make_shared<TConnection>(config, net::TSocket(fds[0]), "127.0.0.1", 1);
  TTestHost host;
  transport::TConnectionDriver driver(host);
  // Pieces are served by two workers in turn, as when a connection's steps
  // land on different threads: a request still arriving must keep its own.
  transport::TWorkerScratch scratches[2];
  for (transport::TWorkerScratch& scratch : scratches) {
    scratch.fRead = std::make_unique_for_overwrite<char[]>(transport::kReadChunk);
  }
  size_t turn = 0;
  // Tells the driver the connection is ready, as the loop does after an
  // edge, until what the client may read has been read.
  auto ready = [&] {
    while (!host.fClosed) {
      if (!driver.Drive(*connection, 1, scratches[turn++ % 2])) return;
      const size_t before = outcome.fWire.size();
      Drain(fds[1], outcome.fWire);
      if (outcome.fWire.size() == before) return;  // the client got nothing more: wait for it
    }
  };
  size_t offset = 0;
  while (!host.fClosed && offset < input.size()) {
    const size_t piece =
        pattern == nullptr ? input.size() : std::min<size_t>(input.size() - offset, 1 + pattern[turn % 4]);
    const ssize_t sent = ::send(fds[1], input.data() + offset, piece, MSG_NOSIGNAL);
    if (sent <= 0) break;  // the server stopped reading (lingering, closed)
    offset += static_cast<size_t>(sent);
    ready();
  }
  ::shutdown(fds[1], SHUT_WR);
  host.fHungUp = true;
  ready();
  Drain(fds[1], outcome.fWire);
  ::close(fds[1]);
  return outcome;
}

// The statuses of the replies on the wire, each framed by its
// Content-Length (a reply to HEAD has none of its body); an interim
// "100 Continue" is left out (whether it is sent depends on the split).
std::vector<int> Statuses(const TOutcome& outcome) {
  std::string_view wire = outcome.fWire;
  std::vector<int> statuses;
  while (!wire.empty()) {
    Require(wire.substr(0, 7) == "HTTP/1." && wire.size() >= 12);
    const int status = (wire[9] - '0') * 100 + (wire[10] - '0') * 10 + (wire[11] - '0');
    const size_t end = wire.find("\r\n\r\n");
    Require(end != std::string_view::npos);
    const std::string_view head = wire.substr(0, end + 4);
    if (status == 100) {
      wire.remove_prefix(end + 4);
      continue;
    }
    const size_t at = head.find("Content-Length: ");
    Require(at != std::string_view::npos);
    uint64_t length = 0;
    Require(base::ParseDecimal(head.substr(at + 16, head.find('\r', at) - at - 16), length));
    const size_t handled = statuses.size();
    const bool head_only = handled < outcome.fHeadMethod.size() && outcome.fHeadMethod[handled];
    const size_t total = end + 4 + (head_only ? 0 : static_cast<size_t>(length));
    Require(total <= wire.size());
    wire.remove_prefix(total);
    statuses.push_back(status);
  }
  return statuses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 4), size - 4);
  const TOutcome split = Run(input, data);
  const TOutcome whole = Run(input, nullptr);
  Require(split.fRequests == whole.fRequests);
  const std::vector<int> statuses = Statuses(split);
  Require(statuses == Statuses(whole));
  // One reply per handled request, and at most one more: the refusal (or
  // error reply) after which nothing is read or answered.
  Require(statuses.size() == split.fRequests.size() || statuses.size() == split.fRequests.size() + 1);
  return 0;
}
