// TDeferredHub: where deferred replies report their completion. The event
// loop attaches itself while it runs; a completion then becomes an event of
// the connection in its group, served by a worker like any other. Once the loop is gone
// (Detach), completions do nothing, so a handle may outlive the server.
// The hub also counts the deferred replies still under way, so that
// stopping can wait for them a bounded time.
//
// Thread-safety: every member may be called from any thread.
#ifndef VELMARIN_TRANSPORT_DEFERRED_HUB_H_
#define VELMARIN_TRANSPORT_DEFERRED_HUB_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/cond_var.h"
#include "base/mutex.h"

namespace transport {

// Turns a completion into work for the loop; called under the hub's lock.
class TDeferredSink {
 public:
  virtual void PostDeferred(uint64_t data, size_t group) = 0;

 protected:
  ~TDeferredSink() = default;
};

class TDeferredHub {
 public:
  void Attach(TDeferredSink* sink) EXCLUDES(fMutex);
  // No completion reaches the sink after this returns.
  void Detach() EXCLUDES(fMutex);
  // A handler deferred its reply.
  void Opened() EXCLUDES(fMutex);
  // The reply of the connection with epoll data `data` in event loop group
  // `group` is ready: posted to the sink, or forgotten when it is detached.
  void Completed(uint64_t data, size_t group) EXCLUDES(fMutex);
  // The sink served a posted completion.
  void Served() EXCLUDES(fMutex);
  // Waits until no deferred reply is under way or `limit` passed; true when none is.
  bool WaitIdle(std::chrono::milliseconds limit) EXCLUDES(fMutex);

 private:
  // One deferred reply less; wakes WaitIdle at the last.
  void Done() REQUIRES(fMutex);

  base::TMutex fMutex;
  base::TCondVar fIdle;  // with fMutex: fUnderWay reached 0
  TDeferredSink* fSink GUARDED_BY(fMutex) = nullptr;
  size_t fUnderWay GUARDED_BY(fMutex) = 0;  // deferred and not yet served
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_DEFERRED_HUB_H_
