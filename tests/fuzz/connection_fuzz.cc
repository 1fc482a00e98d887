// Fuzz target: a whole connection. The input's first four bytes give the
// sizes of the pieces in which the rest arrives (cycled), as a client's
// segments would. The connection is driven the way the event loop drives
// it, replies going to the other end of a socket pair. Invariants: the
// requests handed to the handler are the same however the bytes are split;
// the replies on the wire are exactly one per complete request, plus one
// for a refusal, after which nothing is read or answered.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_require.h"
#include "base/text.h"
#include "http/gzip.h"
#include "transport/connection.h"

namespace {

using rest::transport::TConnection;


struct TOutcome {
  std::vector<std::string> fRequests;  // method, target and body of each handled request
  std::vector<bool> fHeadMethod;
  size_t fComplete = 0;                // complete requests served (handled, or refused for their body)
  int fRefusal = 0;                    // status of a framing refusal, 0: none
  std::string fWire;                   // what the client received
};

void Drain(int fd, std::string& into) {
  char buffer[65536];
  while (true) {
    const ssize_t count = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (count <= 0) return;
    into.append(buffer, static_cast<size_t>(count));
  }
}

// `pattern`: piece sizes less one; nullptr: the whole input at once.
TOutcome Run(std::string_view input, const uint8_t* pattern) {
  TOutcome outcome;
  int fds[2];
  Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0);
  rest::transport::TServerConfig config;
  config.fMaxBody = 4096;
  config.fBudget.SetLimit(1 << 20);
  config.fCodings.push_back({"gzip", &http::GzipCompress, &http::GzipDecompress, 1024});
  config.fCodingNames.push_back("gzip");
  config.fHandler = [&outcome](rest::transport::THttpServerRequest& request) {
    outcome.fRequests.push_back(request.Method + " " + request.URL + "\n" + request.InContent);
    outcome.fHeadMethod.push_back(base::EqualsIgnoreCase(request.Method, "HEAD"));
    request.OutContent = request.InContent;
    request.OutContentType = "text/plain";
    return 200;
  };
  auto connection = std::make_shared<TConnection>(config, net::TSocket(fds[0]), "127.0.0.1", 1);
  // Pieces are fed by two workers in turn, as when a connection's steps
  // land on different threads: a request still arriving must keep its own.
  rest::transport::TWorkerScratch scratches[2];
  rest::transport::TWorkerScratch* current = &scratches[0];
  bool open = true;
  // Acts on one verdict the way the event loop's Continue does.
  auto act = [&](TConnection::TInput verdict) {
    while (open) {
      switch (verdict) {
        case TConnection::TInput::kNeedMore:
          return;
        case TConnection::TInput::kError:
          if (connection->ErrorStatus() != 0) {
            outcome.fRefusal = connection->ErrorStatus();
            connection->PrepareErrorReply(connection->ErrorStatus());
            connection->Flush();
          }
          open = false;
          return;
        case TConnection::TInput::kRequestReady:
          Require(connection->Serve(*current));
          ++outcome.fComplete;
          break;
        case TConnection::TInput::kReplied:
          break;
      }
      while (connection->HasPendingOutput()) {
        Drain(fds[1], outcome.fWire);
        connection->Flush();
      }
      if (connection->fCloseAfterReply) {
        open = false;
        return;
      }
      connection->ResetForNextRequest();
      verdict = connection->Feed({}, *current);
    }
  };
  size_t offset = 0;
  for (size_t turn = 0; open && offset < input.size(); ++turn) {
    const size_t piece =
        pattern == nullptr ? input.size() : std::min<size_t>(input.size() - offset, 1 + pattern[turn % 4]);
    current = &scratches[turn % 2];
    act(connection->Feed(input.substr(offset, piece), *current));
    offset += piece;
  }
  if (open) act(connection->FeedEnd());
  Drain(fds[1], outcome.fWire);
  ::close(fds[1]);
  return outcome;
}

// Counts the replies on the wire, each framed by its Content-Length (a
// reply to HEAD has none of its body).
size_t CountReplies(const TOutcome& outcome) {
  std::string_view wire = outcome.fWire;
  size_t count = 0;
  while (!wire.empty()) {
    Require(wire.substr(0, 7) == "HTTP/1.");
    const size_t end = wire.find("\r\n\r\n");
    Require(end != std::string_view::npos);
    const std::string_view head = wire.substr(0, end + 4);
    const size_t at = head.find("Content-Length: ");
    Require(at != std::string_view::npos);
    uint64_t length = 0;
    Require(base::ParseDecimal(head.substr(at + 16, head.find('\r', at) - at - 16), length));
    const bool head_only = count < outcome.fHeadMethod.size() && outcome.fHeadMethod[count];
    const size_t total = end + 4 + (head_only ? 0 : static_cast<size_t>(length));
    Require(total <= wire.size());
    wire.remove_prefix(total);
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 4), size - 4);
  const TOutcome split = Run(input, data);
  const TOutcome whole = Run(input, nullptr);
  Require(split.fRequests == whole.fRequests);
  Require(split.fRefusal == whole.fRefusal);
  Require(split.fComplete == whole.fComplete && split.fRequests.size() <= split.fComplete);
  Require(CountReplies(split) == split.fComplete + (split.fRefusal != 0 ? 1 : 0));
  return 0;
}
