// TRestHttpServer: the HTTP listener, the only door into the service. It
// serves one REST server over the socket transport: answers CORS
// pre-flight requests itself, turns every other request for the REST root
// into a call record for the router, and turns the router's reply into an
// HTTP reply with the CORS lines and the Server-InternalState header.
//
// Life: the constructor binds 0.0.0.0:<port> and configures the transport
// (gzip from 1024 bytes, server name "Velmarin") but accepts no connection
// yet; set the allowed origin, then call Start. From Start on, requests are
// served on the transport's worker threads until Shutdown or destruction.
// The REST server must outlive the listener.
//
// Requests for services registered as gateway calls do not hold a worker
// while the gateway answers: their reply is deferred and they run, router
// and all, on the gateway call pool (at most `gateway_calls` at once);
// beyond that bound they get the router's error reply with status 503 and
// Retry-After. At destruction the calls under way end first.
//
// A table write or Batch in journal mode does not hold a worker while its
// record waits for the disk either: its reply is deferred, and the
// journal's sync thread finishes it (router statistics and log lines
// included) once a sync covered the record. Destruction first lets every
// such write be answered, and from then on writes wait in place.
//
// Thread-safety: Request runs on any number of worker threads at once.
// SetAccessControlAllowOrigin may be called at any time (guarded by
// fCorsMutex). Start, Shutdown and destruction from the owner only.
#ifndef VELMARIN_REST_LISTENER_H_
#define VELMARIN_REST_LISTENER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "diagnostics/request_id.h"
#include "http/constants.h"
#include "http/request_headers.h"
#include "rest/call_record.h"
#include "rest/rest_server.h"
#include "rest/route.h"
#include "transport/constants.h"
#include "transport/gateway_call_pool.h"
#include "transport/http_server_request.h"
#include "transport/socket_server.h"

namespace rest {

inline constexpr std::string_view kServerName = "Velmarin";
inline constexpr size_t kDefaultGatewayCalls = 256;
// The request header that names a request in the log (and in the reply).
inline constexpr std::string_view kRequestIdHeader = "X-Request-Id";
// What a caller refused at the gateway call bound is told to wait.
inline constexpr int kGatewayRetryAfterSeconds = 5;

class TRestHttpServer {
 public:
  // Binds the port (0: any free port; see Port) and prepares the transport
  // with `worker_count` worker threads, request bodies up to `max_body`
  // bytes, at most `gateway_calls` gateway calls in flight, at most
  // `max_connections` open client connections and a memory budget of
  // `memory_budget` bytes, on `listen_address` (see net/listen_address.h;
  // empty: every address). Throws rest::TNamedException ("ESocketError")
  // with the "OpenBind(...) failed: ..." message when the port cannot be
  // bound.
  TRestHttpServer(uint16_t port, TRestServer& server, size_t worker_count = transport::kWorkerThreads,
                  uint64_t max_body = http::kDefaultMaxBody, size_t gateway_calls = kDefaultGatewayCalls,
                  uint64_t max_connections = transport::kDefaultMaxConnections,
                  uint64_t memory_budget = transport::kDefaultMemoryBudget, std::string listen_address = {});
  ~TRestHttpServer();
  TRestHttpServer(const TRestHttpServer&) = delete;
  TRestHttpServer& operator=(const TRestHttpServer&) = delete;

  // "*" allows every origin; "" turns the CORS lines off; otherwise a
  // comma-separated list of origins that a request's Origin must equal
  // (case ignored).
  void SetAccessControlAllowOrigin(std::string_view origins) EXCLUDES(fCorsMutex);

  // Poller groups of the transport (0, the default: one per CPU the
  // process may run on). Before Start.
  void SetPollers(size_t pollers) { fTransport.SetPollers(pollers); }
  // Starts accepting connections. Throws like the constructor if the
  // transport cannot start.
  void Start();
  // From now on every request is answered 404 with an empty body.
  void Shutdown() { fShuttingDown.store(true); }

  // Serves the requests for paths outside the REST root (the operations
  // endpoints); returns the status like Request, 404 for a path it does
  // not serve. Set before Start; read without a lock afterwards. Without
  // one, such requests get 404.
  void SetOutsideRootHandler(transport::TRequestHandler handler) { fOutsideRoot = std::move(handler); }
  // True from Start until Shutdown: connections are accepted and served.
  bool Accepting() const {
    return fStarted.load(std::memory_order_relaxed) && !fShuttingDown.load(std::memory_order_relaxed);
  }
  // Bytes of request bodies and replies that connections hold now.
  uint64_t MemoryInUse() const { return fTransport.MemoryInUse(); }
  // Open client connections now (takes the transport's registry lock).
  size_t ConnectionCount() const { return fTransport.ConnectionCount(); }

  uint16_t Port() const { return fTransport.Port(); }

  // The request handler: fills the reply fields of `ctxt` and returns the
  // HTTP status. Public so that the transport (and tests) can call it.
  int Request(transport::THttpServerRequest& ctxt);

 private:
  // Appends the CORS lines for the request's Origin, if any
  // (`exposes_request_id`: X-Request-Id among the exposed headers).
  void AppendCorsLines(const http::TRequestHeaders& in_headers, std::string& out_headers,
                       bool exposes_request_id = false) EXCLUDES(fCorsMutex);
  // Runs the router for `call` (whose Url `route` decodes; taken over)
  // under `request_id` and moves its reply into `ctxt`; the status.
  int Route(transport::THttpServerRequest& ctxt, TRestURIParams& call, TRestRoute& route,
            const diagnostics::TRequestId& request_id);
  // Moves the reply of `call` into `ctxt` with the listener's header lines.
  void FinishReply(transport::THttpServerRequest& ctxt, TRestURIParams& call,
                   const diagnostics::TRequestId& request_id);
  // A gateway call: deferred to the pool, or refused with 503 at the bound.
  int DeferGatewayCall(transport::THttpServerRequest& ctxt, TRestURIParams& call, TRestRoute& route,
                       const diagnostics::TRequestId& request_id);

  class TDeferredWrite;
  // A write whose record is not durable yet: its reply is deferred until
  // the journal says (in place when it cannot be deferred).
  int DeferWrite(transport::THttpServerRequest& ctxt, TRestURIParams& call, TPendingWrite& pending,
                 const diagnostics::TRequestId& request_id) EXCLUDES(fDeferredMutex);
  // The journal told: finishes and sends the reply.
  void FinishDeferredWrite(TDeferredWrite& write, const std::exception* failure) EXCLUDES(fDeferredMutex);
  // Returns once no deferred write is under way.
  void AwaitDeferredWrites() EXCLUDES(fDeferredMutex);

  // The server table: one entry, fixed at construction, so the lookup of
  // each request reads it without a lock.
  TRestServer& fServer;
  transport::THttpSocketServer fTransport;
  std::atomic<bool> fShuttingDown{false};
  std::atomic<bool> fStarted{false};
  bool fSyncsWhenIdle = false;                  // the transport's idle work syncs deferred writes
  std::atomic<bool> fWritesWaitInPlace{false};  // stopping: no write is deferred any more
  // Counted without the mutex (every write passes twice, from any worker)
  // but for the last, which AwaitDeferredWrites must not miss.
  base::TMutex fDeferredMutex;
  base::TCondVar fDeferredIdle;  // with fDeferredMutex: fDeferredWrites reached 0
  std::atomic<size_t> fDeferredWrites{0};
  transport::TRequestHandler fOutsideRoot;

  base::TMutex fCorsMutex;
  bool fCorsAny GUARDED_BY(fCorsMutex) = false;
  std::vector<std::string> fCorsOrigins GUARDED_BY(fCorsMutex);

  // Last, so that it is gone (its calls ended) before anything they use.
  transport::TGatewayCallPool fGatewayCalls;
};

}  // namespace rest

#endif  // VELMARIN_REST_LISTENER_H_
