// THttpSocketServer: the socket transport. A plain TCP server on
// 0.0.0.0:<port> whose worker threads (see TEventLoop) read requests,
// run the request handler once per complete request, and frame (and
// compress) the replies as the listener expects.
//
// Life: construct, Open (binds; the port is known from then on), configure
// (handler, codings, server name), Start (accepting begins), Stop or
// destroy. Configuration calls are only allowed before Start; Port may be
// called from any thread after Open. The object must outlive every request
// it serves; Stop waits for running handlers to return (and a bounded
// grace for deferred replies, see THttpServerRequest::Defer).
#ifndef VELMARIN_TRANSPORT_SOCKET_SERVER_H_
#define VELMARIN_TRANSPORT_SOCKET_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "http/constants.h"
#include "http/content_coding.h"
#include "net/socket.h"
#include "transport/constants.h"
#include "transport/event_loop.h"
#include "transport/http_server_request.h"
#include "transport/server_config.h"

namespace transport {

// "Velmarin 1.0" and the project's web address: X-Powered-By and error pages.
inline constexpr std::string_view kServerSignature = "Velmarin 1.0 https://velmarin.invalid";

struct TSocketServerOptions {
  uint16_t fPort = kDefaultPort;  // 0: any free port (tests)
  std::string fListenAddress;     // empty: every IPv4 address
  size_t fWorkerThreads = kWorkerThreads;
  // Poller groups the workers are spread over (0: one per CPU of the
  // affinity mask); see TEventLoop.
  size_t fPollers = 0;
  uint64_t fMaxBody = http::kDefaultMaxBody;
  std::string fThreadName = "http";  // prefix of the threads' names
  // Open client connections at most (further bounded by the descriptor limit).
  uint64_t fMaxConnections = kDefaultMaxConnections;
  // Bytes of bodies being received and replies being sent, all connections together.
  uint64_t fMemoryBudget = kDefaultMemoryBudget;
  // How long Stop waits for deferred replies under way before dropping them.
  std::chrono::milliseconds fStopGrace = kStopGrace;
};

class THttpSocketServer {
 public:
  explicit THttpSocketServer(TSocketServerOptions options);
  ~THttpSocketServer();
  THttpSocketServer(const THttpSocketServer&) = delete;
  THttpSocketServer& operator=(const THttpSocketServer&) = delete;

  // Binds and listens; raises the open-file limit as far as allowed. The
  // failure message is the "OpenBind(...) failed: ..." text.
  base::TStatus Open();
  // The bound port (after Open).
  uint16_t Port() const { return fPort; }

  void SetRequestHandler(TRequestHandler handler);
  // What a worker does once it has served what it took (see TServerConfig).
  void SetIdleWork(std::function<bool()> work);
  // Appends a coding; the advertised line becomes "Accept-Encoding: " and
  // the names so far, separated by ",". At most 32 codings.
  void RegisterCompress(http::TContentCoding coding);
  void SetServerName(std::string name);
  // Poller groups (0: one per CPU of the affinity mask), as fPollers.
  void SetPollers(size_t pollers) { fPollers = pollers; }

  // Starts the workers and the event loops: connections are accepted from now.
  base::TStatus Start();
  // Stops accepting and serving, lets running handlers finish, joins every
  // thread and closes every connection. Idempotent.
  void Stop();

  // Open client connections now, and the most at once so far; 0 when not
  // started. Only between Start and Stop, not concurrently with them.
  size_t ConnectionCount() const { return fLoop ? fLoop->ConnectionCount() : 0; }
  size_t MaxConnectionCount() const { return fLoop ? fLoop->MaxConnectionCount() : 0; }
  // Bytes of bodies and replies held against the memory budget now.
  uint64_t MemoryInUse() const { return fConfig.fBudget.Used(); }

 private:
  const TSocketServerOptions fOptions;
  TServerConfig fConfig;
  net::TSocket fListening;
  uint16_t fPort = 0;
  size_t fPollers = 0;
  size_t fDescriptorLimit = 0;  // connections' descriptor numbers stay below it
  std::unique_ptr<TEventLoop> fLoop;
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_SOCKET_SERVER_H_
