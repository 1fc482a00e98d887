#include "rest/listener.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "base/text.h"
#include "diagnostics/log_interface.h"
#include "diagnostics/request_id.h"
#include "http/content_coding.h"
#include "http/gzip.h"
#include "rest/call_record.h"
#include "rest/error_reply.h"
#include "rest/exceptions.h"

namespace rest {

namespace {

constexpr std::string_view kJsonContentType = "application/json; charset=UTF-8";
// Appended to every reply to a request with an Origin, followed by the
// allowed origin itself.
constexpr std::string_view kCorsLines =
    "\r\nAccess-Control-Allow-Methods: POST, PUT, GET, DELETE, LOCK, OPTIONS"
    "\r\nAccess-Control-Max-Age: 1728000"
    "\r\nAccess-Control-Expose-Headers: content-length,location,server-internalstate"
    "\r\nAccess-Control-Allow-Origin: ";
// The same lines when the reply echoes the client's X-Request-Id, which a
// page's script may then read.
constexpr std::string_view kCorsLinesWithRequestId =
    "\r\nAccess-Control-Allow-Methods: POST, PUT, GET, DELETE, LOCK, OPTIONS"
    "\r\nAccess-Control-Max-Age: 1728000"
    "\r\nAccess-Control-Expose-Headers: content-length,location,server-internalstate,x-request-id"
    "\r\nAccess-Control-Allow-Origin: ";

// Lends the request's header block and body to the call record for the
// router, and takes them back when the scope ends, so that they keep their
// storage for the next request.
class TLentRequestStrings {
 public:
  TLentRequestStrings(transport::THttpServerRequest& request, TRestURIParams& call) : fRequest(request), fCall(call) {
    Swap();
  }
  ~TLentRequestStrings() { Swap(); }
  TLentRequestStrings(const TLentRequestStrings&) = delete;
  TLentRequestStrings& operator=(const TLentRequestStrings&) = delete;

 private:
  void Swap() {
    fCall.InHead.swap(fRequest.InHeaders);
    fCall.InBody.swap(fRequest.InContent);
  }

  transport::THttpServerRequest& fRequest;
  TRestURIParams& fCall;
};

void TrimInPlace(std::string& text) {
  const std::string_view trimmed = base::Trim(text);
  if (trimmed.size() == text.size()) return;
  const size_t start = static_cast<size_t>(trimmed.data() - text.data());
  text.erase(start + trimmed.size());
  text.erase(0, start);
}

transport::TSocketServerOptions TransportOptions(uint16_t port, const TRestServer& server, size_t worker_count,
                                                 uint64_t max_body, uint64_t max_connections, uint64_t memory_budget,
                                                 std::string listen_address) {
  transport::TSocketServerOptions options;
  options.fPort = port;
  options.fListenAddress = std::move(listen_address);
  options.fWorkerThreads = worker_count;
  options.fMaxBody = max_body;
  options.fMaxConnections = max_connections;
  options.fMemoryBudget = memory_budget;
  // Threads are named after the root and port they serve.
  options.fThreadName = server.Root() + ":" + std::to_string(port);
  return options;
}

}  // namespace

TRestHttpServer::TRestHttpServer(uint16_t port, TRestServer& server, size_t worker_count, uint64_t max_body,
                                 size_t gateway_calls, uint64_t max_connections, uint64_t memory_budget,
                                 std::string listen_address)
    : fServer(server),
      fTransport(TransportOptions(port, server, worker_count, max_body, max_connections, memory_budget,
                                  std::move(listen_address))),
      fGatewayCalls(gateway_calls, "gateway:" + std::to_string(port)) {
  const std::string port_text = std::to_string(port);
  diagnostics::LogFormat(diagnostics::TLogLevel::sllEnter, "Create % (%) on port %",
                         {"TRestHttpServer", server.Root(), port_text});
  if (base::TStatus status = fTransport.Open(); !status.IsOk()) {
    throw TNamedException("ESocketError", status.Message());
  }
  fTransport.SetRequestHandler([this](transport::THttpServerRequest& ctxt) { return Request(ctxt); });
  if (fServer.HasWriteJournal()) {
    // The writes a worker served wait for one sync, made once it has
    // nothing else to do: no thread is woken for it, and every write it
    // took from one poll shares that sync.
    fSyncsWhenIdle = true;
    fTransport.SetIdleWork([this] { return fServer.SyncWaitingWrites(); });
  }
  fTransport.RegisterCompress({"gzip", &http::GzipCompress, &http::GzipDecompress, http::kCompressMinSize});
  fTransport.SetServerName(std::string(kServerName));
  diagnostics::LogFormat(diagnostics::TLogLevel::sllHTTP, "% initialized for%",
                         {"THttpSocketServer", " " + server.Root()});
  diagnostics::LogText(diagnostics::TLogLevel::sllLeave, "");
}

TRestHttpServer::~TRestHttpServer() {
  // The server outlives the listener: its statistics must stop asking the
  // transport before the transport goes.
  fServer.Statistics().SetClientCounter({});
  // Calls under way end first, so that their replies still go out.
  fGatewayCalls.Stop();
  fWritesWaitInPlace.store(true);
  AwaitDeferredWrites();
  fTransport.Stop();
  // A write deferred while the transport stopped has no one to answer,
  // but it uses this listener until the journal told it.
  AwaitDeferredWrites();
}

// A deferred write: owns itself from WhenDurable until the journal tells it.
class TRestHttpServer::TDeferredWrite final : public TDurableWaiter {
 public:
  TDeferredWrite(TRestHttpServer& listener, transport::THttpServerRequest& request, transport::TDeferredReply reply,
                 TRestURIParams&& call, TPendingWrite&& pending, const diagnostics::TRequestId& request_id)
      : fListener(listener),
        fRequest(request),
        fReply(std::move(reply)),
        fCall(std::move(call)),
        fPending(std::move(pending)),
        fRequestId(request_id) {}

  void Durable(const std::exception* failure) override {
    const std::unique_ptr<TDeferredWrite> self(this);
    fListener.FinishDeferredWrite(*this, failure);
  }

  TRestHttpServer& fListener;
  // Ours until the reply is completed.
  transport::THttpServerRequest& fRequest;
  transport::TDeferredReply fReply;
  TRestURIParams fCall;
  TPendingWrite fPending;
  diagnostics::TRequestId fRequestId;
};

void TRestHttpServer::SetAccessControlAllowOrigin(std::string_view origins) {
  std::vector<std::string> list;
  bool any = false;
  const std::string_view trimmed = base::Trim(origins);
  if (trimmed == "*") {
    any = true;
  } else {
    std::string_view rest = trimmed;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view origin = base::Trim(rest.substr(0, comma));
      if (!origin.empty()) list.emplace_back(origin);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  base::TMutexLock lock(fCorsMutex);
  fCorsAny = any;
  fCorsOrigins = std::move(list);
}

void TRestHttpServer::Start() {
  if (base::TStatus status = fTransport.Start(); !status.IsOk()) {
    throw TNamedException("ESocketError", status.Message());
  }
  fServer.Statistics().SetClientCounter([this] {
    return TClientCounts{fTransport.ConnectionCount(), fTransport.MaxConnectionCount()};
  });
  fStarted.store(true);
}

void TRestHttpServer::AppendCorsLines(const http::TRequestHeaders& in_headers, std::string& out_headers,
                                      bool exposes_request_id) {
  const std::string_view origin = in_headers.Find("Origin");
  if (origin.empty()) return;
  const std::string_view cors_lines = exposes_request_id ? kCorsLinesWithRequestId : kCorsLines;
  base::TMutexLock lock(fCorsMutex);
  if (fCorsAny) {
    // The answer names "*" itself, not the client's origin.
    out_headers.append(cors_lines);
    out_headers.append("*");
    return;
  }
  for (const std::string& allowed : fCorsOrigins) {
    if (base::EqualsIgnoreCase(allowed, origin)) {
      out_headers.append(cors_lines);
      out_headers.append(origin);
      return;
    }
  }
}

int TRestHttpServer::Request(transport::THttpServerRequest& ctxt) {
  if (fShuttingDown.load(std::memory_order_relaxed)) return 404;
  // No redirection of the bare host is configured.
  if ((ctxt.URL.empty() || ctxt.URL == "/") && ctxt.Method == "GET") return 400;
  if (ctxt.Method.empty()) return 400;
  if (ctxt.Method == "OPTIONS") {
    // A CORS pre-flight, for any path: answered here, the router is not called.
    std::string& headers = ctxt.OutCustomHeaders;
    headers.assign("Access-Control-Allow-Headers: ");
    headers.append(ctxt.InHeader("Access-Control-Request-Headers"));
    AppendCorsLines(ctxt.InHeaders, headers);
    return 204;
  }

  TRestURIParams call;
  const std::string_view target = ctxt.URL;
  call.Url.assign(!target.empty() && target.front() == '/' ? target.substr(1) : target);
  // The path is decoded here once; the router takes the route as it is.
  TRestRoute route = fServer.RouteOf(call.Url);
  if (!route.fInRoot) return fOutsideRoot ? fOutsideRoot(ctxt) : 404;

  call.Method = ctxt.Method;
  call.LowLevelConnectionID = ctxt.ConnectionID;
  const diagnostics::TRequestId request_id = diagnostics::MakeRequestId(ctxt.InHeader(kRequestIdHeader));
  if (route.fGatewayCall) return DeferGatewayCall(ctxt, call, route, request_id);
  return Route(ctxt, call, route, request_id);
}

int TRestHttpServer::Route(transport::THttpServerRequest& ctxt, TRestURIParams& call, TRestRoute& route,
                           const diagnostics::TRequestId& request_id) {
  const diagnostics::TRequestIdScope scope(request_id);
  // The reply is written into the request's own buffers, which keep their
  // room from one request to the next; FinishReply hands them back.
  call.OutBody.swap(ctxt.OutContent);
  call.OutHead.swap(ctxt.OutCustomHeaders);
  call.OutContentType.swap(ctxt.OutContentType);
  call.OutBody.clear();
  call.OutHead.clear();
  call.OutContentType.clear();
  // A write that must wait for the disk comes back pending when the
  // transport can answer it later.
  TPendingWrite pending;
  {
    const TLentRequestStrings lent(ctxt, call);
    const bool may_defer = ctxt.DeferralSource != nullptr && !fWritesWaitInPlace.load(std::memory_order_relaxed);
    fServer.URI(call, may_defer ? &pending : nullptr, &route);
  }
  if (pending.fTicket != 0) return DeferWrite(ctxt, call, pending, request_id);
  FinishReply(ctxt, call, request_id);
  return call.OutStatus;
}

int TRestHttpServer::DeferWrite(transport::THttpServerRequest& ctxt, TRestURIParams& call, TPendingWrite& pending,
                                const diagnostics::TRequestId& request_id) {
  transport::TDeferredReply reply = ctxt.Defer();
  if (!reply) {
    {
      const TLentRequestStrings lent(ctxt, call);
      fServer.AwaitPendingWrite(call, pending);
    }
    FinishReply(ctxt, call, request_id);
    return call.OutStatus;
  }
  fDeferredWrites.fetch_add(1, std::memory_order_relaxed);
  // The write owns itself from here, and may be told (and gone) before
  // WhenDurable returns.
  auto write =
      std::make_unique<TDeferredWrite>(*this, ctxt, std::move(reply), std::move(call), std::move(pending), request_id);
  TDeferredWrite& waiter = *write.release();
  fServer.WhenDurable(waiter.fPending, waiter, fSyncsWhenIdle);
  return 0;
}

void TRestHttpServer::FinishDeferredWrite(TDeferredWrite& write, const std::exception* failure) {
  try {
    const diagnostics::TRequestIdScope scope(write.fRequestId);
    transport::THttpServerRequest& ctxt = write.fRequest;
    TRestURIParams& call = write.fCall;
    {
      // The request's strings, as Route lent them to the router.
      const TLentRequestStrings lent(ctxt, call);
      fServer.FinishPendingWrite(call, write.fPending, failure);
    }
    FinishReply(ctxt, call, write.fRequestId);
    write.fReply.Complete(call.OutStatus);
  } catch (...) {
    // Out of memory: the handle, left uncompleted, answers 500.
  }
  size_t left = fDeferredWrites.load(std::memory_order_relaxed);
  while (left > 1) {
    if (fDeferredWrites.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) return;
  }
  // Perhaps the last: counted down under the mutex, so that a waiter that
  // sees none left (and may destroy the listener) looks only after this.
  base::TMutexLock lock(fDeferredMutex);
  if (fDeferredWrites.fetch_sub(1, std::memory_order_acq_rel) == 1) fDeferredIdle.NotifyAll();
}

void TRestHttpServer::AwaitDeferredWrites() {
  base::TMutexLock lock(fDeferredMutex);
  while (fDeferredWrites.load(std::memory_order_acquire) != 0) fDeferredIdle.Wait(fDeferredMutex);
}

int TRestHttpServer::DeferGatewayCall(transport::THttpServerRequest& ctxt, TRestURIParams& call, TRestRoute& route,
                                      const diagnostics::TRequestId& request_id) {
  if (!fGatewayCalls.TryReserve()) {
    const diagnostics::TRequestIdScope scope(request_id);
    diagnostics::LogFormat(diagnostics::TLogLevel::sllWarning, "% % refused: % gateway calls in flight",
                           {call.Method, call.Url, std::to_string(fGatewayCalls.MaxCalls())});
    // An overload is neither the caller's fault nor the gateway's answer:
    // the router's error reply, with a hint of when to come back.
    call.OutStatus = 503;
    call.OutBody = ErrorReplyBody(503, "Too many gateway calls in progress, retry later");
    call.OutHead = "Retry-After: " + std::to_string(kGatewayRetryAfterSeconds);
    call.OutInternalState = fServer.InternalState();
    FinishReply(ctxt, call, request_id);
    return 503;
  }
  transport::TDeferredReply reply = ctxt.Defer();
  if (!reply) {
    // No transport behind the request (a direct call): answer in place.
    fGatewayCalls.Unreserve();
    return Route(ctxt, call, route, request_id);
  }
  // The request object stays ours until Complete; the call record moves
  // with the job.
  struct TJob {
    transport::TDeferredReply fReply;
    TRestURIParams fCall;
    TRestRoute fRoute;
    diagnostics::TRequestId fRequestId;
  };
  auto job = std::make_shared<TJob>(TJob{std::move(reply), std::move(call), std::move(route), request_id});
  fGatewayCalls.Run([this, &ctxt, job] {
    const int status = Route(ctxt, job->fCall, job->fRoute, job->fRequestId);
    job->fReply.Complete(status);
  });
  return 0;
}

void TRestHttpServer::FinishReply(transport::THttpServerRequest& ctxt, TRestURIParams& call,
                                  const diagnostics::TRequestId& request_id) {
  ctxt.OutContent.swap(call.OutBody);
  std::string& headers = call.OutHead;
  if (call.OutContentType.empty()) {
    ctxt.OutContentType.assign(kJsonContentType);
  } else {
    ctxt.OutContentType.swap(call.OutContentType);
  }
  TrimInPlace(headers);
  if (call.OutInternalState != 0) {
    headers.append("\r\nServer-InternalState: ");
    headers.append(std::to_string(call.OutInternalState));
  }
  // Only a client that sent an id gets it back: other replies stay as they were.
  if (request_id.fFromClient) {
    headers.append("\r\nX-Request-Id: ");
    headers.append(request_id.View());
  }
  AppendCorsLines(ctxt.InHeaders, headers, request_id.fFromClient);
  TrimInPlace(headers);
  ctxt.OutCustomHeaders.swap(headers);
}

}  // namespace rest
