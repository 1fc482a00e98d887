// THttpServerRequest: one request as the transport received it, and the
// reply the request handler leaves in it. The transport fills the input
// fields, calls the handler once on a worker thread, and frames the output
// fields. The object belongs to the worker thread and serves every request
// it handles, whatever the connection, so its strings keep their storage;
// a request whose body arrives over several reads, or whose reply is
// deferred, takes its object along with its connection.
//
// A handler that must wait for something slow (an outside gateway) need
// not hold a worker meanwhile: it calls Defer() and returns. From then on
// its return value is ignored, and the connection waits (no further
// request is read, no time-out applies) until the handle's Complete(status)
// is called, from any thread, once the Out* fields are set. The transport
// then frames and sends that reply as if the handler had returned `status`,
// and goes on with the connection. Until then the transport leaves the
// object alone, and it stays valid even if the client or the server goes
// away first.
//
// Thread-compatible: owned by one thread at a time (the event loop while
// the request arrives, one worker while it is handled, the holder of a
// deferred reply until it completes it).
#ifndef VELMARIN_TRANSPORT_HTTP_SERVER_REQUEST_H_
#define VELMARIN_TRANSPORT_HTTP_SERVER_REQUEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/request_headers.h"

namespace transport {

// What a deferred reply reports to; implemented by the transport.
class TDeferredTarget {
 public:
  virtual ~TDeferredTarget() = default;
  // The reply is ready with `status`; `abandoned`: nobody will complete it
  // (500 with the error page).
  virtual void Complete(int status, bool abandoned) = 0;
};

// The right to finish one request's reply later. Move-only. Complete may be
// called from any thread, at most once; later calls, and calls after the
// client or the server went away, do nothing. A handle destroyed without
// Complete answers 500 with the error page.
class TDeferredReply {
 public:
  TDeferredReply() = default;
  explicit TDeferredReply(std::shared_ptr<TDeferredTarget> target) : fTarget(std::move(target)) {}
  TDeferredReply(TDeferredReply&&) noexcept = default;
  TDeferredReply& operator=(TDeferredReply&& other) noexcept {
    if (this != &other) {
      Abandon();
      fTarget = std::move(other.fTarget);
    }
    return *this;
  }
  TDeferredReply(const TDeferredReply&) = delete;
  TDeferredReply& operator=(const TDeferredReply&) = delete;
  ~TDeferredReply() { Abandon(); }

  // False for an empty handle (moved from, completed, or refused).
  explicit operator bool() const { return fTarget != nullptr; }
  void Complete(int status) {
    if (std::shared_ptr<TDeferredTarget> target = std::move(fTarget)) target->Complete(status, false);
  }

 private:
  void Abandon() {
    if (std::shared_ptr<TDeferredTarget> target = std::move(fTarget)) target->Complete(500, true);
  }

  std::shared_ptr<TDeferredTarget> fTarget;
};

// Hands out the deferred reply of the request being handled; implemented by
// the transport's connection.
class TDeferralSource {
 public:
  virtual TDeferredReply DeferReply() = 0;

 protected:
  ~TDeferralSource() = default;
};

struct THttpServerRequest {
  // Input.
  std::string URL;     // the request target as received, not decoded
  std::string Method;  // the verb as sent
  // The header lines split into fields, and the client's address; their
  // text (every line + "\r\n", then "RemoteIP: <addr>\r\n") is built only
  // if a reader asks for it.
  http::TRequestHeaders InHeaders;
  std::string InContentType;     // raw Content-Type value, or empty
  uint64_t InContentLength = 0;  // the declared Content-Length, 0 when none
  std::string InContent;         // the body, after removal of a registered coding
  bool UseSSL = false;           // never: no TLS
  int64_t ConnectionID = 0;      // the connection's number within the listener

  // Output.
  std::string OutContent;
  std::string OutContentType;    // empty: no Content-Type header
  std::string OutCustomHeaders;  // lines separated by "\r\n", no trailing line end

  std::string_view InHeader(std::string_view name) const { return InHeaders.Find(name); }
  std::string_view RemoteIP() const { return InHeaders.RemoteIP(); }

  // Takes over the reply (see above). Only during the handler's call, once;
  // a second call, or a request that no transport serves, gets an empty
  // handle and the handler's return value counts.
  TDeferredReply Defer() { return DeferralSource != nullptr ? DeferralSource->DeferReply() : TDeferredReply(); }

  // Set by the transport while the handler runs.
  TDeferralSource* DeferralSource = nullptr;
};

// Fills the reply fields and returns the HTTP status. May throw: the
// transport then answers 500 with its error page.
using TRequestHandler = std::function<int(THttpServerRequest&)>;

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_HTTP_SERVER_REQUEST_H_
