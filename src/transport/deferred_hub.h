// TDeferredHub: where deferred replies report their completion. The event
// loop attaches itself while it runs; a completion then becomes an event of
// the connection in its group, served by a worker like any other. Once the loop is gone
// (Detach), completions do nothing, so a handle may outlive the server.
// The hub also counts the deferred replies still under way, so that
// stopping can wait for them a bounded time.
//
// Every deferred write passes the hub three times (opened, completed,
// served), from whichever worker runs at the moment: those steps take no
// lock, so that the workers of different groups do not meet on one. Only
// the end of what may be the last reply under way, and WaitIdle, take the
// hub's mutex.
//
// Thread-safety: every member may be called from any thread.
#ifndef VELMARIN_TRANSPORT_DEFERRED_HUB_H_
#define VELMARIN_TRANSPORT_DEFERRED_HUB_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/cond_var.h"
#include "base/mutex.h"

namespace transport {

// Turns a completion into work for the loop; may be called from several
// threads at once, never after Detach returned.
class TDeferredSink {
 public:
  virtual void PostDeferred(uint64_t data, size_t group) = 0;

 protected:
  ~TDeferredSink() = default;
};

class TDeferredHub {
 public:
  void Attach(TDeferredSink* sink);
  // No completion reaches the sink after this returns.
  void Detach();
  // A handler deferred its reply.
  void Opened();
  // The reply of the connection with epoll data `data` in event loop group
  // `group` is ready: posted to the sink, or forgotten when it is detached.
  void Completed(uint64_t data, size_t group);
  // The sink served a posted completion.
  void Served();
  // Waits until no deferred reply is under way or `limit` passed; true when none is.
  bool WaitIdle(std::chrono::milliseconds limit) EXCLUDES(fMutex);

 private:
  // One deferred reply less; wakes WaitIdle at the last.
  void Done() EXCLUDES(fMutex);

  // Completed announces itself in fPosting before it reads fSink, and
  // Detach clears fSink before it waits for fPosting to empty (both in
  // the one order of sequentially consistent operations): either the
  // completion sees no sink, or Detach waits for its post to end.
  std::atomic<TDeferredSink*> fSink{nullptr};
  std::atomic<size_t> fPosting{0};
  std::atomic<size_t> fUnderWay{0};  // deferred and not yet served
  base::TMutex fMutex;               // orders the last Done against WaitIdle's look
  base::TCondVar fIdle;              // with fMutex: fUnderWay reached 0
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_DEFERRED_HUB_H_
